/*
 * Keeps one process-wide list of text entries behind one mutex. RecordCreation appends an entry
 * for the calling thread, and CreationCount and CreationAt read the list back by 0-based index. No
 * entry is removed, so an index below a count once read stays valid.
 */
#include "creation_journal.h"

#include <windows.h>
#include <objbase.h>

#include <mutex>
#include <stdexcept>
#include <vector>

namespace plov::standin_server {

namespace {

const wchar_t* ApartmentName() noexcept {
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    if (FAILED(CoGetApartmentType(&type, &qualifier))) return L"none";
    switch (type) {
    case APTTYPE_STA: return L"STA";
    case APTTYPE_MAINSTA: return L"MAINSTA";
    case APTTYPE_MTA: return L"MTA";
    case APTTYPE_NA: return L"NA";
    default: return L"other";
    }
}

// Objects are made on many threads at once.
struct Journal {
    std::mutex lock;
    std::vector<std::wstring> entries;
};

Journal& TheJournal() {
    static Journal journal;
    return journal;
}

}  // namespace

void RecordCreation(const wchar_t* className) {
    // Built before the lock is taken, so that the apartment query and string work do not hold up
    // other threads. Gives, for example, "TestLog 4312 STA".
    std::wstring entry = std::wstring(className) + L" " + std::to_wstring(GetCurrentThreadId()) + L" " + ApartmentName();
    Journal& journal = TheJournal();
    std::lock_guard<std::mutex> hold(journal.lock);
    journal.entries.push_back(std::move(entry));
}

size_t CreationCount() {
    Journal& journal = TheJournal();
    std::lock_guard<std::mutex> hold(journal.lock);
    return journal.entries.size();
}

std::wstring CreationAt(size_t index) {
    Journal& journal = TheJournal();
    std::lock_guard<std::mutex> hold(journal.lock);
    if (index >= journal.entries.size()) throw std::out_of_range("no such creation");
    // Copied while the lock is held, since a later push_back may move the entries.
    return journal.entries[index];
}

}  // namespace plov::standin_server
