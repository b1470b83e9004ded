#include "app/DrawOnRequest.h"

#include "kernel/Log.h"
#include "kernel/UserFile.h"

namespace zel {

namespace {

// The longest request text kept for the log line, and the most of the file read.
constexpr size_t MAX_REQUEST_TEXT = 64;
constexpr size_t MAX_REQUEST_BYTES = 4096;

// The request file's first line (printable characters only, cut at MAX_REQUEST_TEXT), and
// the name removed; false when there is none. Read as the player's other files are: a
// pipe or a folder at the name is refused (and removed), never waited on.
bool TakeRequest(const std::string& file, std::string& text)
{
    std::string bytes;
    const userfile::ReadResult read = userfile::ReadWhole("DrawOnRequest", file.c_str(), bytes, MAX_REQUEST_BYTES);
    if (read == userfile::ReadResult::Missing)
        return false;
    text.clear();
    for (size_t i = 0; i < bytes.size() && bytes[i] != '\n' && bytes[i] != '\r' && text.size() < MAX_REQUEST_TEXT; ++i)
        if (bytes[i] >= ' ' && bytes[i] < 0x7F)
            text += bytes[i];
    if (!userfile::Remove("DrawOnRequest", file.c_str()))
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
