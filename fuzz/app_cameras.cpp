// Fuzz target: the application's camera inputs. The first byte picks the reader, the
// rest is its input: 0 a camera file's bytes added to the camera set, 1 the editor
// camera slots' text, 2 a relative camera preset document.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "app/Application.h"
#include "game/entities/RelativeCameraContainer.h"
#include "kernel/CVar.h"
#include "kernel/Kernel.h"
#include "kernel/XmlFile.h"

using namespace zel;

extern "C" int ZelFuzzOne(const uint8_t* data, size_t size)
{
    static bool ready = (Kernel::Get(), CVarRegistry::RegisterStatic(), XmlFile::InitLibrary(), true);
    (void)ready;
    if (size < 1 || size > 0x100000)
        return 0;
    zel::fuzz::Reached();
    const uint8_t kind = data[0] % 3;
    const uint8_t* body = data + 1;
    const u32 length = u32(size - 1);
    if (kind == 0) {
        Application app(nullptr, nullptr);
        app.CreateCameras();
        app.LoadCameraImage("fuzz.cam", body, length);
        // The set is bounded however many camera paths the table lists.
        if (app.GetCameraSetCount() > APP_MAX_SET_CAMERAS)
            __builtin_trap();
        for (u32 i = 0; i < app.GetCameraSetCount(); ++i)
            app.SetCameraMode(CAMERA_MODE_SET + int(i));
        app.UpdateCamera(0.1f);
        app.DestroyCameras();
    } else if (kind == 1) {
        Application app(nullptr, nullptr);
        app.CreateCameras();
        CVar::Find("ed_cameraPresets")->SetText(std::string(reinterpret_cast<const char*>(body), length).c_str());
        app.LoadCameraPresets();
        app.SaveEditorCamera(int(length % 12));
        app.LoadCameraPresets();
    } else {
        RelativeCameraContainer presets;
        presets.LoadFromMemory(body, length, "fuzz.xml");
        presets.Find("fps9");
    }
    return 0;
}
