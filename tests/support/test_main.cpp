// Entry point of every test program: the stand-ins instrumented, one single-threaded
// apartment for the main thread.
#include <windows.h>
#include <objbase.h>

#include <gmock/gmock.h>

#include "live_objects.h"

int wmain(int argc, wchar_t** argv) {
    // The stand-ins list their live objects and count their calls for the tests.
    plov::platform::EnableTestInstrumentation();
    ::testing::InitGoogleMock(&argc, argv);
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}
