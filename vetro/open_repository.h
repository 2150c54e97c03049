// A repository open in a session of the console. Every SaveObject goes to the save hook.
#pragma once

#include "failure.h"
#include "metadata_standin.h"
#include "plugin_client.h"

#include <functional>
#include <memory>
#include <optional>

namespace plov::vetro {

class OpenRepository {
public:
    using SaveHook = std::function<void(const platform::SaveRecord& save, platform::Repository& repository)>;

    OpenRepository(platform::Repository repository, SaveHook hook);
    OpenRepository(const OpenRepository&) = delete;
    OpenRepository& operator=(const OpenRepository&) = delete;

    Session* session() const noexcept { return m_session.Get(); }
    // The failure of the last save that failed, if any; cleared by TakeSaveFailure.
    std::optional<Failure> TakeSaveFailure() { return std::exchange(m_saveFailure, std::nullopt); }

private:
    std::shared_ptr<platform::RepositoryStandIn> m_repository;
    ComPtr<Session> m_session;
    std::optional<Failure> m_saveFailure;
};

}  // namespace plov::vetro
