// Entry point of every test program: one single-threaded apartment for the main thread.
#include <windows.h>
#include <objbase.h>

#include <gmock/gmock.h>

int wmain(int argc, wchar_t** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
    int result = RUN_ALL_TESTS();
    CoUninitialize();
    return result;
}
