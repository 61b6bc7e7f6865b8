// A stand-in for nsVCheck.dll that Windows refuses to load, as it refuses a
// damaged or mismatched DLL: its DllMain fails, so a call to it never happens.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    return reason != DLL_PROCESS_ATTACH;
}

// The plug-in's functions, so that makensis takes the DLL.
extern "C" __declspec(dllexport) void Check() {}
extern "C" __declspec(dllexport) void Install() {}
