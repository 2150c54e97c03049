// The one table of the classes this server makes: each class's entry in the type library
// table (CLSID, class name, ProgID, default interface) and its creator. It drives the
// class factories, registration and unregistration.
#pragma once

#include "typelib_layout.h"

#include <vector>

namespace vetro::server {

// Creates one new object of a class, running the class's creation step, answering iid.
using Creator = HRESULT (*)(REFIID iid, void** object);

struct ServerClass {
    const typelib::ClassLayout& layout;
    Creator create;
};

const std::vector<ServerClass>& ServerClasses();

// nullptr for a CLSID this server does not make.
const ServerClass* FindServerClass(REFCLSID clsid);

}  // namespace vetro::server
