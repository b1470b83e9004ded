// SaveRecordWriter and SaveRecordReader: the fields a class appends to its save-game
// record after its base's, little-endian through the SaveGame primitives. The writer
// and the reader keep one success flag, so a record is a run of calls and one check:
//
//     SaveRecordReader r(in, this, "Vehicle");
//     r.Float(m_speed);
//     r.Link(m_cabin, GameClass::Cabin);   // the saved entity must be a Cabin
//     return r.Ok();
//
// A save file is a stranger's: every float read must be finite, every count is bounded
// by the caller, and a link names an entity of the save. A link to no entity (-1) reads
// as none; one whose entity does not exist is dropped with a WARNING; one to an entity
// of the wrong class fails the record with an ERROR. Main thread only.
#pragma once

#include "game/entities/EntityId.h"
#include "game/entities/GameClasses.h"
#include "kernel/MathVec3.h"
#include "kernel/Types.h"

namespace zel {
class FileHandle;
}

namespace zel::ai {

class BaseEntity;

class SaveRecordWriter {
public:
    explicit SaveRecordWriter(FileHandle& out) : m_out(out) {}
    void U32(u32 v);
    void I32(i32 v) { U32(static_cast<u32>(v)); }
    void Bool(bool v) { U32(v ? 1u : 0u); }
    void Float(float v);
    void Vector(const Vec3& v);
    // -1 for an entity that is gone or that a save leaves out (it has no definition).
    void Link(EntityId id);
    bool Ok() const { return m_ok; }

private:
    FileHandle& m_out;
    bool m_ok = true;
};

class SaveRecordReader {
public:
    // owner and what name the record in the messages.
    SaveRecordReader(FileHandle& in, const BaseEntity* owner, const char* what) : m_in(in), m_owner(owner), m_what(what)
    {
    }
    void U32(u32& v);
    void I32(i32& v);
    void Bool(bool& v);
    // False (an ERROR, the record failed) for a value that is not finite.
    void Float(float& v);
    void Vector(Vec3& v);
    // A count of at most max.
    void Count(u32& v, u32 max);
    // A handle of the save; with a class given the entity must be of it (or derived).
    void Link(EntityId& id, GameClass wanted = GameClass::BaseEntity);
    // Fails the record with an ERROR naming the field.
    void Fail(const char* why);
    bool Ok() const { return m_ok; }

private:
    FileHandle& m_in;
    const BaseEntity* m_owner;
    const char* m_what;
    bool m_ok = true;
};

} // namespace zel::ai
