#include "app/DrawOnRequest.h"

#include <cstdio>

#include "kernel/Log.h"

namespace zel {

namespace {

// The longest request text kept for the log line.
constexpr size_t MAX_REQUEST_TEXT = 64;

// The request file's first line (printable characters only, cut at MAX_REQUEST_TEXT), and
// the file removed; false when there is none.
bool TakeRequest(const std::string& file, std::string& text)
{
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f)
        return false;
    text.clear();
    for (int c = std::fgetc(f); c != EOF && c != '\n' && c != '\r' && text.size() < MAX_REQUEST_TEXT;
         c = std::fgetc(f))
        if (c >= ' ' && c < 0x7F)
            text += static_cast<char>(c);
    std::fclose(f);
    if (std::remove(file.c_str()) != 0)
        ZEL_LOG_WARNING("DrawOnRequest: could not remove '%s'; it asks again next frame", file.c_str());
    return true;
}

} // namespace

bool DrawOnRequest::DrawThisFrame(int framesPerRequest, const std::string& requestFile, bool force)
{
    if (framesPerRequest <= 0) {
        m_left = 0;
        m_reportDue = false;
        return true;
    }
    // The frames of the last request have all been presented: the frame before was the
    // last, and its drawing has ended.
    if (m_reportDue && m_left == 0) {
        ZEL_LOG_INFO("%s%s", DRAWN_ON_REQUEST_LINE, m_request.c_str());
        m_reportDue = false;
    }
    if (!requestFile.empty() && TakeRequest(requestFile, m_request)) {
        m_left = framesPerRequest;
        m_reportDue = true;
    }
    if (m_left > 0) {
        --m_left;
        return true;
    }
    return force;
}

} // namespace zel
