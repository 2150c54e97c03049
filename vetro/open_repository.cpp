/*
 * Opens a session over a repository and keeps the Failure of a save hook for TakeSaveFailure.
 */
#include "open_repository.h"

namespace plov::vetro {

OpenRepository::OpenRepository(platform::Repository repository, SaveHook hook)
    : m_repository(platform::RepositoryStandIn::Make(std::move(repository))) {
    // The hook captures this, which is why the object must not move.
    m_repository->SetSaveHook([this, hook = std::move(hook)](const platform::SaveRecord& save, platform::Repository& stored) {
        try {
            if (hook) hook(save, stored);
        } catch (const Failure& failure) {
            m_saveFailure = failure;
            throw;
        }
    });
    m_session = m_repository->OpenSession();
}

}  // namespace plov::vetro
