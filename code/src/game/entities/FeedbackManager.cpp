// The gamepad rumble.
#include "game/entities/FeedbackManager.h"

#include <new>

#include "kernel/CVar.h"
#include "kernel/Input_Gamepad.h"
#include "kernel/Log.h"
#include "kernel/Memory.h"

namespace zel::ai {

namespace {

// Zero silences the pad only at the end of Update; effects still age and run out meanwhile.
CVar xinput_rumble("xinput_rumble", CVAR_INT, "1", CVAR_ARCHIVE);

FeedbackManager* g_feedback = nullptr;

void FeedbackToPad0(u16 left, u16 right, void*)
{
    Gamepad::SetVibration(0, left, right);
}

} // namespace

// Repeated calls return the same manager. The result is null when memory runs out.
FeedbackManager* FeedbackManager::Create()
{
    if (g_feedback)
        return g_feedback;
    MemoryTagScope tag("Input");
    g_feedback = new (std::nothrow) FeedbackManager();
    if (!g_feedback)
        ZEL_LOG_ERROR("FeedbackManager::Create: out of memory");
    return g_feedback;
}

void FeedbackManager::Destroy()
{
    delete g_feedback;
    g_feedback = nullptr;
}

FeedbackManager* FeedbackManager::Get()
{
    return g_feedback;
}

void FeedbackManager::SetSink(SinkFn sink, void* user)
{
    m_sink = sink;
    m_sinkUser = user;
}

// When the table is full the new effect is dropped and the running ones stay.
void FeedbackManager::Push(float duration, u16 left, u16 right)
{
    if (m_count >= FEEDBACK_MAX_EFFECTS) {
        ZEL_LOG_WARNING("FeedbackManager overflow");
        return;
    }
    m_effects[m_count++] = RumbleEffect{duration, left, right};
}

// Sends each motor the strongest of its constant level and all effects, not their sum: a constant
// 1000 with effects of 3000 and 2000 gives 3000.
void FeedbackManager::Update(float dt)
{
    u16 left = constantLeft;
    u16 right = constantRight;
    u32 i = 0;
    while (i < m_count) {
        RumbleEffect& e = m_effects[i];
        if (e.left > left)
            left = e.left;
        if (e.right > right)
            right = e.right;
        // Time is taken off after the levels are read, so even an effect of zero duration is felt
        // for one update.
        e.timeLeft -= dt;
        // A NaN time counts as run out, so no effect lives for ever.
        if (!(e.timeLeft > 0.0f)) {
            // Closing the gap keeps the order; i stays put because the next effect has moved into
            // this slot.
            for (u32 j = i + 1; j < m_count; ++j)
                m_effects[j - 1] = m_effects[j];
            --m_count;
            continue;
        }
        ++i;
    }
    if (xinput_rumble.GetInt() == 0) {
        left = 0;
        right = 0;
    }
    (m_sink ? m_sink : &FeedbackToPad0)(left, right, m_sinkUser);
}

// The motors stop at the next Update, which then sends zeros.
void FeedbackManager::Clear()
{
    m_count = 0;
    constantLeft = 0;
    constantRight = 0;
}

} // namespace zel::ai
