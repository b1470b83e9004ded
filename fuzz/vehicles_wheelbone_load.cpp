// "WheelBone" children of a wheeled entity's map element over generated text: the bytes
// choose the number of children and each attribute (missing, numbers in and out of the
// bone range, broken number text, extra fields). Checks that a load that reports success
// set only finite bone matrices, and that nothing crashes.
#include <cmath>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "game/entities/EntityContainer.h"
#include "game/entities/GameClasses.h"
#include "game/vehicles/Wheeled.h"
#include "kernel/ClassRegistry.h"
#include "kernel/XmlFile.h"

using namespace zel;
using namespace zel::ai;

namespace {

class FuzzWheeled : public Wheeled {
public:
    using Wheeled::LoadWheelBones;
};

struct Bytes {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    u8 Next() { return at < size ? data[at++] : 0; }
};

std::string Field(Bytes& b)
{
    static const char* const PARTS[] = {"0", "1", "-1", "2.5", "nan", "inf", "1e40", "x", "", " ", "0x10", "3 "};
    std::string s;
    for (u32 i = 0, n = b.Next() % 6; i < n; ++i)
        s += std::string(PARTS[b.Next() % 12]) + (b.Next() % 3 ? " " : "");
    return s;
}

bool Start()
{
    static bool ready = false;
    if (!fuzz::StartKernelOnce())
        return ready;
    ClassRegistry::Init();
    RegisterVehicleClasses();
    RegisterGameClasses();
    if (!XmlFile::IsLibraryInitialized())
        XmlFile::InitLibrary();
    ready = true;
    return ready;
}

} // namespace

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    if (!Start() || size > 4096)
        return 0;
    zel::fuzz::Reached();
    Bytes b{data, size};
    std::string xml = "<E>";
    for (u32 i = 0, n = b.Next() % 8; i < n; ++i) {
        xml += b.Next() % 5 ? "<WheelBone" : "<Other";
        if (b.Next() % 4)
            xml += " idx=\"" + Field(b) + "\"";
        if (b.Next() % 4)
            xml += " pos=\"" + Field(b) + "\"";
        if (b.Next() % 4)
            xml += " rot=\"" + Field(b) + "\"";
        xml += "/>";
    }
    xml += "</E>";
    XmlFile file;
    if (!file.LoadFromMemory(xml.data(), u32(xml.size())))
        return 0;
    EntityContainer* container = CreateEntityContainer();
    fuzz::Check(container != nullptr);
    auto* e = new FuzzWheeled();
    container->AddEntity(e);
    XmlFileNode root(*file.FindChild("E"));
    if (e->LoadWheelBones(root)) {
        const Matrix4& m = e->GetBoneMatrix(0);
        for (u32 r = 0; r < 4; ++r)
            for (u32 c = 0; c < 4; ++c)
                fuzz::Check(std::isfinite(m.At(r, c)));
    }
    DestroyEntityContainer();
    return 0;
}
