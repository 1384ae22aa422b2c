#pragma once
// The feed item's Ed25519 signature (RFC 8032). It covers what the user is shown, so that a
// changed feed, or one served by somebody else, can announce nothing:
//
//     "ostrel-update-item\n" version "\n" displayVersion "\n" link "\n" notes
//
// (UTF-8, each field as the feed reader gives it; the first three hold no line break, so the
// text reads back one way only). The public key is the 32-byte raw key in base64, the signature
// the 64-byte raw signature in base64.
#include <string>

#include "Appcast.h"

namespace ostrel::update {

enum class SignatureCheck {
    valid,
    noKey,      // no public key is set: nothing can be trusted
    badKey,     // the public key is not 32 bytes of base64
    missing,    // the item carries no signature
    invalid,    // not 64 bytes of base64, or not made by the key's owner for this item
};

// The bytes the signature of `item` covers; empty when a field that must be one line is not.
std::string signedText(const AppcastItem& item);

SignatureCheck verifyItem(const AppcastItem& item, const std::string& publicKeyBase64);

// For the release step and tests: the base64 signature of `item` by the 32-byte private key
// `seed`, and the base64 public key of that seed. Empty when the seed is not 32 bytes.
std::string signItem(const AppcastItem& item, const std::string& seed);
std::string publicKeyOf(const std::string& seed);

}  // namespace ostrel::update
