// Runs a test body on a new thread in a single-threaded apartment of its own. The thread
// starts with empty per-thread module state, so a body sees exactly what it arranges.
#pragma once

#include "com_fixture.h"

#include <objbase.h>

#include <gtest/gtest.h>

#include <thread>

namespace plov::testing {

enum class ApartmentEnd {
    Uninitialize,       // the thread calls CoUninitialize before it ends
    EndWithoutUninit,   // the thread just ends, its apartment still initialised
};

// Joins the thread before returning. A Failure or other exception leaving body fails the
// test; gtest assertions inside body work as usual (ASSERT_* leaves body only).
template <class Body>
void RunInNewApartment(Body&& body, ApartmentEnd end = ApartmentEnd::Uninitialize) {
    std::thread thread([&] {
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
            ADD_FAILURE() << "CoInitializeEx failed";
            return;
        }
        try {
            body();
        } catch (const Failure& failure) {
            ADD_FAILURE() << "Failure " << failure.number() << ": " << Narrow(failure.description());
        } catch (...) {
            ADD_FAILURE() << "Unexpected exception";
        }
        if (end == ApartmentEnd::Uninitialize) CoUninitialize();
    });
    thread.join();
}

}  // namespace plov::testing
