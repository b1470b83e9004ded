// The class fields of save-game records (see SaveRecord.h).
#include "game/entities/SaveRecord.h"

#include <cmath>

#include "game/entities/BaseEntity.h"
#include "game/entities/SaveGame.h"
#include "kernel/FileServer.h"
#include "kernel/Log.h"

namespace zel::ai {

void SaveRecordWriter::U32(u32 v)
{
    // m_ok is tested first and stays false after a failure, so a caller can write a whole record
    // and check once at the end.
    m_ok = m_ok && SaveGame::WriteU32(v, m_out);
}

void SaveRecordWriter::Float(float v)
{
    m_ok = m_ok && SaveGame::WriteFloat(v, m_out);
}

void SaveRecordWriter::Vector(const Vec3& v)
{
    Float(v.x);
    Float(v.y);
    Float(v.z);
}

// An entity that is gone, has no def or is marked removed is written as ENTITY_ID_NONE, so the
// link reads back as none.
void SaveRecordWriter::Link(EntityId id)
{
    const BaseEntity* e = id.GetEntity();
    I32(e && e->GetDef() && !e->HasFlags(ENTITY_REMOVED) ? id.value : ENTITY_ID_NONE);
}

// Only the first failure is logged, as later ones merely follow from it. From then on the read
// methods leave their outputs untouched.
void SaveRecordReader::Fail(const char* why)
{
    if (!m_ok)
        return;
    m_ok = false;
    FixedString<ENTITY_DESCRIPTION_SIZE> text;
    if (m_owner)
        m_owner->GetDebugDescription(text);
    ZEL_LOG_ERROR("%s::LoadBinary: %s of '%s' in '%s'", m_what, why, text.CStr(), m_in.GetName());
}

void SaveRecordReader::U32(u32& v)
{
    if (m_ok && !SaveGame::ReadU32(m_in, v))
        Fail("the record is cut short");
}

void SaveRecordReader::I32(i32& v)
{
    u32 raw = static_cast<u32>(v);
    U32(raw);
    if (m_ok)
        v = static_cast<i32>(raw);
}

void SaveRecordReader::Bool(bool& v)
{
    u32 raw = v ? 1u : 0u;
    U32(raw);
    // Another value means damaged data or a reader out of step with the file, so it is not taken
    // as true.
    if (m_ok && raw > 1u)
        Fail("a flag holds neither 0 nor 1");
    if (m_ok)
        v = raw != 0;
}

void SaveRecordReader::Float(float& v)
{
    float read = 0.0f;
    if (m_ok && !SaveGame::ReadFloat(m_in, read))
        Fail("the record is cut short");
    if (m_ok && !std::isfinite(read))
        Fail("a number is not finite");
    if (m_ok)
        v = read;
}

void SaveRecordReader::Vector(Vec3& v)
{
    // Read into a copy so that v changes as a whole or not at all: when y is cut short, the new x
    // is not taken either.
    Vec3 read = v;
    Float(read.x);
    Float(read.y);
    Float(read.z);
    if (m_ok)
        v = read;
}

// On failure v keeps its old value, so a loop over it stays within max if it was within max
// before.
void SaveRecordReader::Count(u32& v, u32 max)
{
    u32 read = 0;
    U32(read);
    if (m_ok && read > max)
        Fail("a count is past its bound");
    if (m_ok)
        v = read;
}

void SaveRecordReader::Link(EntityId& id, GameClass wanted)
{
    i32 raw = ENTITY_ID_NONE;
    I32(raw);
    if (!m_ok)
        return;
    if (raw == ENTITY_ID_NONE || raw < 0) {
        id = ENTITY_ID_NONE;
        return;
    }
    // The lookup happens now, so the saved entities have to exist before links are read. A missing
    // one costs only the link, while a wrong class fails the whole record.
    BaseEntity* e = EntityId(raw).GetEntity();
    if (!e) {
        FixedString<ENTITY_DESCRIPTION_SIZE> text;
        if (m_owner)
            m_owner->GetDebugDescription(text);
        ZEL_LOG_WARNING("%s::LoadBinary: '%s' in '%s' names entity %d, which the save does not hold; dropped", m_what,
                        text.CStr(), m_in.GetName(), raw);
        id = ENTITY_ID_NONE;
        return;
    }
    // A link to its owner is fine where the class fits (a looped path follows itself).
    if (!IsGameClass(e, wanted)) {
        Fail("a link names an entity of the wrong class");
        return;
    }
    id = EntityId(raw);
}

} // namespace zel::ai
