#pragma once
// How a catalog source checks the signature of what it reads: the verifier that holds the
// trusted keys and the role the document must be signed for. A source without one reads
// unsigned documents as before.

#include <memory>
#include <string>

#include "core/trust/catalog_verifier.hpp"

namespace qelmar {

struct DocumentTrust {
  std::shared_ptr<CatalogVerifier> verifier;
  std::string role;  // "plugins", "materials", "latest:<item id>", "studio:<name>", ...
};

// The address of a document's detached signature: `url` + ".minisig".
inline std::string signature_url(const std::string& url) { return url + ".minisig"; }

}  // namespace qelmar
