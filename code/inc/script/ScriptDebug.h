// The interface through which the script debugger follows scripts. The debugger attaches
// a listener with ScriptServer::SetDebugListener; the server's hook then reports every
// line a script is about to run, every call and every return (tail returns included),
// and each error that the traceback catches at a level whose source is a file of the
// file server. The listener runs on the main thread inside the script call and may block
// it (a breakpoint).
#pragma once

#include "script/ScriptTable.h"

struct lua_State;
struct lua_Debug;

namespace zel {

// One event, built for one call of the listener.
class ScriptDebugEvent {
public:
    // record: the script library's activation record of the event's level, already filled
    // with its name, source, line and upvalue information. errorText: the message with its
    // stack trace for an error event, null otherwise.
    ScriptDebugEvent(lua_State* L, lua_Debug* record, const char* errorText)
        : m_state(L), m_record(record), m_errorText(errorText)
    {
    }
    virtual ~ScriptDebugEvent() = default;

    lua_State* GetState() const { return m_state; }
    lua_Debug* GetRecord() const { return m_record; }
    const char* GetErrorText() const { return m_errorText; }
    // A handle the listener may fill; released with the event.
    ScriptDict& GetDict() { return m_dict; }

    // The number of active call levels: the first level number, from 0, that does not exist.
    int GetStackDepth() const;
    // Fills the record with that level's name, source, line and upvalue information;
    // false (record unchanged) when the level does not exist.
    bool GetLevelInfo(int level);

private:
    ScriptDict m_dict;
    lua_State* m_state;
    lua_Debug* m_record;
    const char* m_errorText;
};

class ScriptDebugListener {
public:
    virtual ~ScriptDebugListener() = default;
    // A script is about to run a new line.
    virtual void OnLine(ScriptDebugEvent& event) = 0;
    // A function is entered.
    virtual void OnCall(ScriptDebugEvent& event) = 0;
    // A function returns, also for a tail return.
    virtual void OnReturn(ScriptDebugEvent& event) = 0;
    // An error caught at a level whose source is a file.
    virtual void OnError(ScriptDebugEvent& event) = 0;
};

} // namespace zel
