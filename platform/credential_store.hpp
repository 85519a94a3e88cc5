// The operating system's credential store: secrets kept under a service
// name and a user name, outside the program's own files.
//
// Every call answers within a bounded time, also when the store's daemon is
// missing, locked or does not answer; a call that runs out of time answers
// an error and is abandoned. Errors never contain the secret.
// Implementations are safe to call from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace morvane::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Stores secret under (service, user), replacing an earlier secret there.
  virtual Status Set(std::string_view service, std::string_view user, std::string_view secret) = 0;
  // The secret under (service, user); kSecretNotFound when there is none.
  virtual Result<std::string> Get(std::string_view service, std::string_view user) = 0;
  // Removes the secret under (service, user); succeeds when there was none.
  virtual Status Delete(std::string_view service, std::string_view user) = 0;
};

inline constexpr const char* kSecretNotFound = "secret not found";

// How long a call to the system's store may take before it is abandoned.
inline constexpr std::chrono::milliseconds kDefaultCredentialTimeout{5000};

// The store of the system the program was built for.
std::unique_ptr<CredentialStore> NewCredentialStore(
    std::chrono::milliseconds timeout = kDefaultCredentialTimeout);

}  // namespace morvane::platform
