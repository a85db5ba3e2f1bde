// Builds the two conversion tables of convert/ from the code tables this system publishes:
// glibc's iconv for GB2312, CP936, BIG5 and BIG5-HKSCS, and OpenCC's character dictionaries for
// choosing between simplified and traditional forms. See README.md for how to run it.

#include <opencc/MarisaDict.hpp>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iconv.h>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

using Code = std::uint16_t; // lead byte in the high half, trail byte in the low half

constexpr Code big5Fallback = 0xA140;
constexpr Code gbFallback = 0xA1A1;

// Where the first candidate OpenCC offers is the rarer reading of the simplified character.
const std::map<char32_t, char32_t> simplifiedOverrides = {
    {U'钟', U'鐘'}, // clock, bell; 鍾 is mostly a surname
    {U'签', U'簽'}, // to sign; 籤 is a lot or a slip
    {U'吃', U'吃'}, // to eat; 喫 is archaic
    {U'凄', U'淒'}, // bleak; 悽 only grieved
    {U'里', U'裡'}, // inside, as Taiwan writes it; 裏 is the older form
    {U'岳', U'岳'}, // the surname and place names; 嶽 only the great peaks
    {U'岩', U'岩'}, // rock; 巖 a cliff
    {U'栗', U'栗'}, // chestnut, a surname; 慄 to shiver
    {U'皂', U'皂'}, // soap; 皁 black
    {U'娴', U'嫻'}, // the standard form in BIG5 texts
    {U'袅', U'裊'}, // the standard form in BIG5 texts
    {U'硷', U'鹼'}, // alkali; the dictionary's form is not in BIG5
    {U'叁', U'參'}, // the banker's three; 叄 is not in BIG5
};

struct IconvCodec {
    explicit IconvCodec(const char* to, const char* from)
        : handle(iconv_open(to, from)) {
        if (handle == reinterpret_cast<iconv_t>(-1)) {
            std::cerr << "iconv cannot convert from " << from << " to " << to << '\n';
            std::exit(2);
        }
    }
    ~IconvCodec() { iconv_close(handle); }
    IconvCodec(const IconvCodec&) = delete;
    IconvCodec& operator=(const IconvCodec&) = delete;

    // All of the input converted, or nothing.
    std::optional<std::string> convert(std::string_view input) const {
        iconv(handle, nullptr, nullptr, nullptr, nullptr);
        std::string in(input);
        std::array<char, 64> out{};
        char* inPtr = in.data();
        std::size_t inLeft = in.size();
        char* outPtr = out.data();
        std::size_t outLeft = out.size();
        if (iconv(handle, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
            return std::nullopt;
        if (iconv(handle, nullptr, nullptr, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
            return std::nullopt;
        if (inLeft != 0)
            return std::nullopt;
        return std::string(out.data(), outPtr);
    }

    iconv_t handle;
};

std::string pairBytes(Code code) {
    return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

std::string utf32Bytes(char32_t u) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((u >> (8 * i)) & 0xFF);
    return bytes;
}

std::optional<char32_t> singleCharacter(const std::optional<std::string>& utf32) {
    if (!utf32 || utf32->size() != 4)
        return std::nullopt;
    char32_t u = 0;
    for (int i = 3; i >= 0; --i)
        u = (u << 8) | static_cast<unsigned char>((*utf32)[i]);
    const bool privateUse = (u >= 0xE000 && u <= 0xF8FF) || u >= 0xF0000;
    if (privateUse)
        return std::nullopt;
    return u;
}

std::string utf8(char32_t u) {
    std::string s;
    if (u < 0x80) {
        s += static_cast<char>(u);
    } else if (u < 0x800) {
        s += static_cast<char>(0xC0 | (u >> 6));
        s += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        s += static_cast<char>(0xE0 | (u >> 12));
        s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (u >> 18));
        s += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (u & 0x3F));
    }
    return s;
}

// Single characters only: a multi-character value is a phrase, useless for a one-cell table.
std::optional<char32_t> fromUtf8(const std::string& s) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t length = 0;
    char32_t u = 0;
    if (s.empty())
        return std::nullopt;
    if (b[0] < 0x80) {
        length = 1;
        u = b[0];
    } else if ((b[0] & 0xE0) == 0xC0) {
        length = 2;
        u = b[0] & 0x1F;
    } else if ((b[0] & 0xF0) == 0xE0) {
        length = 3;
        u = b[0] & 0x0F;
    } else {
        length = 4;
        u = b[0] & 0x07;
    }
    if (s.size() != length)
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i)
        u = (u << 6) | (b[i] & 0x3F);
    return u;
}

class CharacterDictionary {
public:
    explicit CharacterDictionary(const std::string& path) {
        FILE* file = std::fopen(path.c_str(), "rb");
        if (!file) {
            std::cerr << "cannot open " << path << '\n';
            std::exit(2);
        }
        dict_ = opencc::MarisaDict::NewFromFile(file);
        std::fclose(file);
    }

    std::vector<char32_t> candidates(char32_t u) const {
        std::vector<char32_t> result;
        const std::string key = utf8(u);
        const auto entry = dict_->Match(key.c_str(), key.size());
        if (entry.IsNull())
            return result;
        for (const std::string& value : entry.Get()->Values()) {
            if (const auto c = fromUtf8(value))
                result.push_back(*c);
        }
        return result;
    }

private:
    opencc::MarisaDictPtr dict_;
};

bool isBig5Trail(int trail) {
    return (trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE);
}

// GB rows 0xFA to 0xFD run through the BIG5 user-defined area, which starts at 0xFA 0x40 and
// has 157 usable trail bytes per row.
constexpr int big5RowCells = 157;
constexpr int userDefinedCells = 4 * 94;

Code userDefinedBig5(int gbLead, int gbTrail) {
    const int k = (gbLead - 0xFA) * 94 + (gbTrail - 0xA1);
    const int pos = k % big5RowCells;
    const int trail = pos < 63 ? 0x40 + pos : 0xA1 + (pos - 63);
    return static_cast<Code>(((0xFA + k / big5RowCells) << 8) | trail);
}

std::optional<Code> userDefinedGb(int big5Lead, int big5Trail) {
    if (big5Lead < 0xFA)
        return std::nullopt;
    const int pos = big5Trail <= 0x7E ? big5Trail - 0x40 : 63 + (big5Trail - 0xA1);
    const int k = (big5Lead - 0xFA) * big5RowCells + pos;
    if (k >= userDefinedCells)
        return std::nullopt;
    return static_cast<Code>(((0xFA + k / 94) << 8) | (0xA1 + k % 94));
}

struct CodeTables {
    std::unordered_map<Code, char32_t> gbDecode;
    std::unordered_map<char32_t, Code> gbEncode;
    std::unordered_map<Code, char32_t> big5Decode;
    std::unordered_map<char32_t, Code> big5Encode;
};

CodeTables readCodeTables() {
    CodeTables t;
    const IconvCodec gb2312("UTF-32LE", "GB2312");
    const IconvCodec cp936("UTF-32LE", "CP936");
    for (int lead = 0xA1; lead <= 0xF7; ++lead) {
        for (int trail = 0xA1; trail <= 0xFE; ++trail) {
            const Code code = static_cast<Code>((lead << 8) | trail);
            auto u = singleCharacter(gb2312.convert(pairBytes(code)));
            if (!u)
                continue;
            // The catalogue is written on Windows, whose code page 936 reads these cells
            // (A1A4, A1AA) as the middle dot and the em dash.
            const auto windows = singleCharacter(cp936.convert(pairBytes(code)));
            if (windows && *windows != *u) {
                std::cerr << "GB " << std::hex << code << ": CP936 value " << utf8(*windows)
                          << " instead of " << utf8(*u) << std::dec << '\n';
                u = windows;
            }
            t.gbDecode[code] = *u;
            t.gbEncode.emplace(*u, code);
        }
    }

    const IconvCodec big5("UTF-32LE", "BIG5");
    const IconvCodec hkscs("UTF-32LE", "BIG5-HKSCS");
    const IconvCodec big5Out("BIG5", "UTF-32LE");
    for (int lead = 0xA1; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            if (!isBig5Trail(trail))
                continue;
            const Code code = static_cast<Code>((lead << 8) | trail);
            // Plain BIG5 leaves the circled numbers, kana and Cyrillic of these rows in the
            // private-use area.
            const bool extension = code >= 0xC6A1 && code <= 0xC8FE;
            const auto u = singleCharacter((extension ? hkscs : big5).convert(pairBytes(code)));
            if (u)
                t.big5Decode[code] = *u;
        }
    }
    for (int lead = 0xA1; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            const auto it = t.big5Decode.find(static_cast<Code>((lead << 8) | trail));
            if (it == t.big5Decode.end() || t.big5Encode.contains(it->second))
                continue;
            // Of duplicated characters, the code the BIG5 encoder itself gives.
            Code code = it->first;
            if (const auto bytes = big5Out.convert(utf32Bytes(it->second));
                bytes && bytes->size() == 2) {
                const Code preferred =
                    static_cast<Code>((static_cast<unsigned char>((*bytes)[0]) << 8) |
                                      static_cast<unsigned char>((*bytes)[1]));
                if (t.big5Decode.contains(preferred) && t.big5Decode[preferred] == it->second)
                    code = preferred;
            }
            t.big5Encode[it->second] = code;
        }
    }
    return t;
}

struct Generator {
    const CodeTables& codes;
    const CharacterDictionary& st;
    const CharacterDictionary& twVariants;
    const CharacterDictionary& ts;

    std::optional<Code> big5Of(char32_t u) const {
        const auto it = codes.big5Encode.find(u);
        return it == codes.big5Encode.end() ? std::nullopt : std::optional<Code>(it->second);
    }

    std::optional<Code> traditional(char32_t u) const {
        if (const auto it = simplifiedOverrides.find(u); it != simplifiedOverrides.end()) {
            const auto code = big5Of(it->second);
            if (!code) {
                std::cerr << "override " << utf8(u) << " -> " << utf8(it->second)
                          << " is not in BIG5\n";
                std::exit(3);
            }
            return code;
        }
        std::vector<char32_t> forms = st.candidates(u);
        if (forms.empty())
            forms.push_back(u);
        for (char32_t form : forms) {
            if (const auto code = big5Of(form))
                return code;
            for (char32_t variant : twVariants.candidates(form)) {
                if (const auto code = big5Of(variant))
                    return code;
            }
        }
        return big5Of(u);
    }

    std::optional<Code> simplified(char32_t u) const {
        std::vector<char32_t> forms = ts.candidates(u);
        forms.push_back(u);
        for (char32_t form : forms) {
            if (const auto it = codes.gbEncode.find(form); it != codes.gbEncode.end())
                return it->second;
        }
        return std::nullopt;
    }
};

// The hanzi for which OpenCC offers more than one traditional form, with the choice made, so
// that the override list can be reviewed.
void printAmbiguous(const CodeTables& codes, const CharacterDictionary& st, const Generator& gen) {
    std::map<Code, char32_t> ordered(codes.gbDecode.begin(), codes.gbDecode.end());
    for (const auto& [gb, u] : ordered) {
        const auto forms = st.candidates(u);
        if (forms.size() < 2)
            continue;
        std::cout << utf8(u) << " :";
        for (char32_t form : forms)
            std::cout << ' ' << utf8(form) << (codes.big5Encode.contains(form) ? "" : "(-)");
        const auto chosen = gen.traditional(u);
        const auto decoded = chosen ? codes.big5Decode.find(*chosen) : codes.big5Decode.end();
        std::cout << " => " << (decoded != codes.big5Decode.end() ? utf8(decoded->second) : "?")
                  << (simplifiedOverrides.contains(u) ? " [override]" : "") << '\n';
    }
}

void putCode(std::string& out, Code code) {
    out += pairBytes(code);
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    file.close();
    if (!file) {
        std::cerr << "cannot write " << path << '\n';
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool review = !args.empty() && args.front() == "--review";
    if (review)
        args.erase(args.begin());
    if (args.empty() || args.size() > 2) {
        std::cerr
            << "usage: gbbig5-tables [--review] <output folder> [<OpenCC dictionary folder>]\n";
        return 1;
    }
    const std::string outDir = args[0];
    const std::string dictDir = args.size() == 2 ? args[1] : "/usr/share/opencc";

    const CodeTables codes = readCodeTables();
    const CharacterDictionary st(dictDir + "/STCharacters.ocd2");
    const CharacterDictionary tw(dictDir + "/TWVariants.ocd2");
    const CharacterDictionary ts(dictDir + "/TSCharacters.ocd2");
    const Generator gen{codes, st, tw, ts};
    if (review)
        printAmbiguous(codes, st, gen);

    std::string gbfont;
    std::map<int, std::string> fallbacksByRow;
    // The way back for traditional characters OpenCC knows no simplified form of, such as
    // 暱 of 昵: the first GB character that was given this BIG5 code.
    std::unordered_map<Code, Code> gbOfBig5;
    int fallbacks = 0;
    for (int lead = 0xA1; lead <= 0xFE; ++lead) {
        if (lead >= 0xAA && lead <= 0xAF)
            continue;
        for (int trail = 0xA1; trail <= 0xFE; ++trail) {
            const Code gb = static_cast<Code>((lead << 8) | trail);
            std::optional<Code> big5;
            if (lead >= 0xFA && lead <= 0xFD)
                big5 = userDefinedBig5(lead, trail);
            else if (const auto it = codes.gbDecode.find(gb); it != codes.gbDecode.end())
                big5 = gen.traditional(it->second);
            if (!big5 || *big5 == big5Fallback) {
                ++fallbacks;
                if (const auto it = codes.gbDecode.find(gb); it != codes.gbDecode.end())
                    fallbacksByRow[lead] += utf8(it->second);
            }
            if (big5 && *big5 != big5Fallback && codes.gbDecode.contains(gb))
                gbOfBig5.emplace(*big5, gb);
            putCode(gbfont, big5.value_or(big5Fallback));
        }
    }

    std::string bigfont;
    for (int lead = 0xA1; lead <= 0xFE; ++lead) {
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
            const Code big5 = static_cast<Code>((lead << 8) | trail);
            if (!isBig5Trail(trail)) {
                putCode(bigfont, big5); // BIG5 leaves these trail bytes unused
                continue;
            }
            std::optional<Code> gb = userDefinedGb(lead, trail);
            if (!gb) {
                if (const auto it = codes.big5Decode.find(big5); it != codes.big5Decode.end())
                    gb = gen.simplified(it->second);
                if (!gb) {
                    if (const auto it = gbOfBig5.find(big5); it != gbOfBig5.end())
                        gb = it->second;
                }
            }
            putCode(bigfont, gb.value_or(gbFallback));
        }
    }

    std::cerr << "GB cells holding 0xA1 0x40: " << fallbacks << " of " << gbfont.size() / 2 << '\n';
    for (const auto& [lead, chars] : fallbacksByRow)
        std::cerr << "  row " << std::hex << lead << std::dec << ": " << chars << '\n';

    if (gbfont.size() != 16544 || bigfont.size() != 35908) {
        std::cerr << "unexpected table sizes " << gbfont.size() << ", " << bigfont.size() << '\n';
        return 4;
    }
    if (!writeFile(outDir + "/GBFONT", gbfont) || !writeFile(outDir + "/BIGFONT", bigfont))
        return 5;
    return 0;
}
