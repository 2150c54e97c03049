// A DLL whose entry point leaves a mark in the process environment when it runs, to show
// whether a load ran it.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) SetEnvironmentVariableW(L"VETRO_ENTRY_POINT_RAN", L"1");
    return TRUE;
}
