/*
 * Keeps named camera presets read from XML, each with a distance vector and an optional focus
 * vector. Load and LoadFromMemory both empty the table first and then hand the parsed document to
 * LoadNode, so a failed load leaves no presets rather than the old ones. A malformed camera is
 * logged and skipped while the rest are still read.
 */
#include "game/entities/RelativeCameraContainer.h"

#include <cstdio>

#include "kernel/Log.h"
#include "kernel/XmlFile.h"

namespace zel {

namespace {

// Exactly three numbers and nothing else but blanks.
bool ParseVector(const char* text, Vec3& out)
{
    if (!text)
        return false;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    int used = 0;
    if (std::sscanf(text, "%f %f %f%n", &x, &y, &z, &used) != 3)
        return false;
    // sscanf stops after the third number and %n tells where; checking the rest refuses texts such
    // as "1 2 3 4" and "1 2 3x".
    for (const char* p = text + used; *p; ++p)
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n')
            return false;
    out = Vec3(x, y, z);
    return true;
}

} // namespace

void RelativeCameraContainer::Clear()
{
    m_presets.clear();
}

// The pointer goes into the table itself, so it dangles after Clear or the next load.
const RelativeCamera* RelativeCameraContainer::Find(const char* name) const
{
    if (!name)
        return nullptr;
    const auto it = m_presets.find(name);
    return it == m_presets.end() ? nullptr : &it->second;
}

void RelativeCameraContainer::Load(const char* fileName)
{
    Clear();
    if (!fileName || !*fileName)
        return;
    XmlFile doc;
    if (!doc.Load(fileName))
        return;
    LoadNode(doc, fileName);
}

void RelativeCameraContainer::LoadFromMemory(const void* data, u32 size, const char* messageName)
{
    Clear();
    XmlFile doc;
    if (!data || !doc.LoadFromMemory(data, size))
        return;
    LoadNode(doc, messageName ? messageName : "");
}

void RelativeCameraContainer::LoadNode(const XmlFileNode& doc, const char* messageName)
{
    XmlFileNode::ConstIterT root = doc.FindChild("RelativeCameras");
    if (root == doc.ChildrenEnd())
        return;
    for (XmlFileNode::ConstIterT it = root->FindChild("Camera"); it != root->ChildrenEnd(); it.NextNamed("Camera")) {
        XmlFileNode node = *it;
        const char* nameText = node.GetAttribute("Name");
        if (!nameText || !*nameText) {
            ZEL_LOG_ERROR("RelativeCameraContainer::Load: a camera without a name in %s", messageName);
            continue;
        }
        const std::string name(nameText);
        // The first good camera of a name wins. One that was skipped as malformed is not in the
        // table, so a later entry may still use its name.
        if (m_presets.count(name) != 0) {
            ZEL_LOG_ERROR("Duplicated camera entry in %s", messageName);
            continue;
        }
        RelativeCamera preset;
        if (!ParseVector(node.GetAttribute("Dist"), preset.dist)) {
            ZEL_LOG_ERROR("RelativeCameraContainer::Load: camera '%s' in %s has no full Dist", name.c_str(),
                          messageName);
            continue;
        }
        const char* focus = node.GetAttribute("Focus");
        // A missing Focus keeps the default of RelativeCamera; only one that is present but
        // malformed drops the camera.
        if (focus && !ParseVector(focus, preset.focus)) {
            ZEL_LOG_ERROR("RelativeCameraContainer::Load: camera '%s' in %s has a bad Focus", name.c_str(),
                          messageName);
            continue;
        }
        m_presets.emplace(name, preset);
    }
}

} // namespace zel
