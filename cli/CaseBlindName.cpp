#include "cli/CaseBlindName.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace cli {

std::u16string CaseBlindName(const std::string& name) {
    // Each letter in the upper case of the tables exFAT, FAT and Windows
    // compare by, the default-ignorable code points left out. A byte that
    // is no UTF-8 becomes a lone surrogate of its own, which no text holds.
    icu::UnicodeString upper;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    const auto length = static_cast<std::int32_t>(name.size());
    for (std::int32_t at = 0; at < length;) {
        const std::int32_t start = at;
        UChar32 letter = 0;
        U8_NEXT(bytes, at, length, letter);
        if (letter < 0) {
            at = start + 1;
            upper.append(static_cast<char16_t>(0xdc00 + bytes[start]));
            continue;
        }
        if (u_hasBinaryProperty(letter, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) continue;
        upper.append(u_toupper(letter));
    }
    // Canonical caseless matching, as ext4's casefold compares: decomposed,
    // fully folded, decomposed again.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    icu::UnicodeString blind = U_SUCCESS(status) ? nfd->normalize(upper, status) : upper;
    blind.foldCase(U_FOLD_CASE_DEFAULT);
    if (U_SUCCESS(status)) {
        icu::UnicodeString decomposed = nfd->normalize(blind, status);
        if (U_SUCCESS(status)) blind = decomposed;
    }
    // exFAT, FAT and Windows shares drop a name's trailing dots and spaces.
    std::int32_t end = blind.length();
    while (end > 0 && (blind[end - 1] == u'.' || blind[end - 1] == u' ')) --end;
    return std::u16string(blind.getBuffer(), static_cast<std::size_t>(end));
}

}  // namespace cli
