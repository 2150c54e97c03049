// The one table of the classes this server makes: per class its name (the ProgID is
// "PLOV204618.<name>"), its CLSID, its default interface and its creator. It drives the class factories,
// registration and unregistration; the type library describes the same classes.
#pragma once

#include "class_factory.h"

#include <string>
#include <vector>

namespace plov::server {

struct ServerClass {
    const wchar_t* name;
    CLSID clsid;
    IID defaultInterface;
    ObjectCreator create;
};

const std::vector<ServerClass>& ServerClasses();

// nullptr for a CLSID this server does not make.
const ServerClass* FindServerClass(REFCLSID clsid);

std::wstring ProgIdOf(const ServerClass& entry);

}  // namespace plov::server
