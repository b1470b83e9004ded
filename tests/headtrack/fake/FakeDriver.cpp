// A stand-in head-tracking driver: answers with FAKE_SIGNATURE and FAKE_VERSION and
// records the settings it is given, which the test reads through FakeLastCalls.
#include <cstdio>
#include <cstring>
#include <string>

namespace {
std::string g_calls;
}

extern "C" {

__attribute__((visibility("default"))) const char* FakeLastCalls() { return g_calls.c_str(); }
// The tracker asks for the signature first whenever it opens the driver: the record
// starts again there, since the library may stay loaded from an earlier opening (the
// sanitized test build never unloads a library).
__attribute__((visibility("default"))) int GetSignature(char* out)
{
    g_calls.clear();
    std::strcpy(out, FAKE_SIGNATURE);
    return 0;
}
__attribute__((visibility("default"))) int GetDriverVersion(int* version)
{
    *version = FAKE_VERSION;
    return 0;
}
__attribute__((visibility("default"))) void SetMonitorWidth(float w)
{
    char line[64];
    std::snprintf(line, sizeof(line), "width %.2f;", w);
    g_calls += line;
}
__attribute__((visibility("default"))) void SetScreenCenterPos(float x, float y, float z)
{
    char line[96];
    std::snprintf(line, sizeof(line), "center %.1f %.1f %.1f;", x, y, z);
    g_calls += line;
}
__attribute__((visibility("default"))) void SetEyeOffset(int mode, float x, float y, float z)
{
    char line[96];
    std::snprintf(line, sizeof(line), "eye %d %.1f %.1f %.1f;", mode, x, y, z);
    g_calls += line;
}
__attribute__((visibility("default"))) void SetFilter(int a, int b, int c)
{
    char line[64];
    std::snprintf(line, sizeof(line), "filter %d %d %d;", a, b, c);
    g_calls += line;
}
__attribute__((visibility("default"))) int GetHeadPos(float* x, float* y, float* z)
{
    *x = 0.1f;
    *y = 0.2f;
    *z = 0.5f;
    return 0;
}
__attribute__((visibility("default"))) float GetMonitorWidth() { return 0.44f; }
__attribute__((visibility("default"))) void GetScreenCenterPos(float* x, float* y, float* z) { *x = *y = *z = 0.0f; }
__attribute__((visibility("default"))) void GetEyeOffset(int* mode, float* x, float* y, float* z)
{
    *mode = 2;
    *x = *y = *z = 0.0f;
}
__attribute__((visibility("default"))) unsigned GetMask() { return 0; }
__attribute__((visibility("default"))) void GetFilter(int* a, int* b, int* c) { *a = *b = *c = 0; }
}
