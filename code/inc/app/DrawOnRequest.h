// Frames drawn on request: a developer's setting for runs that look at few of the frames
// a slow device draws (OpenGL on a software rasteriser under the sanitizers, as the
// play-through tests run the game). With r_drawOnRequest at N > 0 every frame still does
// all its work (game logic, scene preparation, the interface's update and layout, the
// recording of what it would draw), but the recorded frame is let go instead of being
// drawn and presented (MeshRenderer::SkipFrame): the window keeps the last frame drawn.
// A request file, "draw_request.txt" in the user folder (beside "game.log"), asks for
// frames: the frame that finds it removes it and is drawn, and so are the N - 1 after it
// (enough for what a drawn frame carries into the next, such as the flares' occlusion
// answers and their fading in). Once the last of them has been presented the log says
// "Drawn on request: <the file's first line>". While a screenshot is being taken every
// frame is drawn.
//
//     printf '7\n' > draw_request.txt.new && mv draw_request.txt.new draw_request.txt
//     ... N frames later the log holds "Drawn on request: 7"
#pragma once

#include <string>

namespace zel {

constexpr const char* DRAW_REQUEST_FILE = "draw_request.txt";
constexpr const char* DRAWN_ON_REQUEST_LINE = "Drawn on request: ";

class DrawOnRequest {
public:
    // Called once a frame, after the frame before has been drawn (or let go) and before
    // this one is submitted: whether this frame is drawn. framesPerRequest 0 (the
    // setting off) draws every frame and forgets any request; requestFile is the file
    // looked for; force draws this frame whatever the setting (a screenshot's frames).
    // Logs the line above once the frames of a request have been drawn.
    bool DrawThisFrame(int framesPerRequest, const std::string& requestFile, bool force = false);
    // Frames still to be drawn for the last request.
    int FramesLeft() const { return m_left; }

private:
    int m_left = 0;
    bool m_reportDue = false;
    std::string m_request;
};

} // namespace zel
