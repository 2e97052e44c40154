// Whether the tests run in a sanitizer build, where every thread runs several times slower, so that
// a check of a rate holds only in the plain build.
#pragma once

namespace tarvok::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

}  // namespace tarvok::test
