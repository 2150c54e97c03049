// The numbers of the store's own failures. Every failure of the store is a Failure; these
// numbers are what lets a caller tell the cases apart without reading the message.
#pragma once

#include "failure.h"

#include <windows.h>

namespace plov::store {

constexpr HRESULT StoreError(unsigned code) noexcept { return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x0400 + code); }

// A repository file that cannot be read or does not describe a repository.
constexpr HRESULT kErrRepositoryFile = StoreError(1);
// Another vetro holds the journal for writing.
constexpr HRESULT kErrJournalHeld = StoreError(2);
// The journal is damaged, is not a journal, or is of a format this program does not know.
constexpr HRESULT kErrJournalDamaged = StoreError(3);
// The journal's unwritten changes do not fit the file: they were given up.
constexpr HRESULT kErrChangesGivenUp = StoreError(4);
// The file cannot be changed as asked (read-only, a name that cannot be written back, an
// undo that would make it larger than a repository file may be).
constexpr HRESULT kErrCannotChange = StoreError(5);
// The changes are kept in the journal; writing them into the file failed.
constexpr HRESULT kErrNotWritten = StoreError(6);
// A file could not be replaced: other programs kept it open for as long as a replace waits.
constexpr HRESULT kErrHeldOpen = StoreError(7);
// A change does not fit the items it is applied to: its position is not among theirs.
constexpr HRESULT kErrChangeDoesNotFit = StoreError(8);

}  // namespace plov::store
