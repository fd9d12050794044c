#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "settings/KeyProtection.h"
#include "text/TextCodec.h"

namespace corvane::settings {
namespace {

using text::Text;

const Text kDefaultKey = "q4";

// GBK text from UTF-8 source literals.
Text G(const char* utf8) { return text::Utf8ToGbk(utf8); }

std::string FromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::filesystem::path FixtureDir() {
    if (const char* src = std::getenv("CORVANE_SOURCE_DIR"))
        return std::filesystem::path(src) / "settings" / "tests" / "fixtures";
    return std::filesystem::path(__FILE__).parent_path() / "fixtures";
}

// The tab-separated fields of every line that is not a comment.
std::vector<std::vector<std::string>> ReadFixture(const char* name) {
    std::ifstream in(FixtureDir() / name);
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, '\t')) fields.push_back(field);
        if (!line.empty() && line.back() == '\t') fields.push_back("");
        rows.push_back(fields);
    }
    return rows;
}

// Stored forms made by the openssl command-line tool (see the fixture's
// generator): ours must be byte for byte the same, in both directions.
TEST(KeyProtectionVectorsTest, MatchTheIndependentTripleDes) {
    auto rows = ReadFixture("key-vectors.txt");
    ASSERT_FALSE(rows.empty()) << "fixture missing: " << (FixtureDir() / "key-vectors.txt");
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 4u);
        Text key = text::Utf8ToGbk(FromHex(row[0]));
        Text iv = text::Utf8ToGbk(FromHex(row[1]));
        Text plain = text::Utf8ToGbk(FromHex(row[2]));
        const std::string& stored = row[3];
        SCOPED_TRACE("plain " + row[2] + " key " + row[0] + " iv " + row[1]);
        EXPECT_EQ(ProtectText(plain, key, iv, true), stored);
        EXPECT_EQ(ProtectText(stored, key, iv, false), plain);
        if (key == iv) {
            EXPECT_EQ(EncryptKeyText(plain, key), stored);
            EXPECT_EQ(DecryptKeyText(stored, key), plain);
        }
    }
}

// Plain bytes that no encryption of ours makes, decrypted by the lenient
// rules: invalid UTF-8 gives the empty text, a zero byte ends the text,
// characters outside GBK become '?', padding bytes are not checked.
TEST(KeyProtectionVectorsTest, ForeignPlainBytesDecryptByTheLenientRules) {
    auto rows = ReadFixture("bad-plain-vectors.txt");
    ASSERT_FALSE(rows.empty()) << "fixture missing: " << (FixtureDir() / "bad-plain-vectors.txt");
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 3u);
        SCOPED_TRACE("plain bytes " + row[0]);
        EXPECT_EQ(DecryptKeyText(row[1], kDefaultKey), FromHex(row[2]));
    }
}

std::size_t ExpectedStoredLength(std::size_t utf8Bytes) {
    std::size_t cipher = 8 * (utf8Bytes / 8 + 1);
    return 4 * ((cipher + 2) / 3);
}

TEST(KeyProtectionLengthsTest, StoredFormLengthFollowsThePlainLength) {
    struct Case {
        const char* name;
        Text plain;
        std::size_t length;
    } cases[] = {
        {"empty", "", 12},
        {"seven bytes", "1234567", 12},
        {"eight bytes", "12345678", 24},
        {"fifteen bytes", "123456789012345", 24},
        {"sixteen bytes", "1234567890123456", 32},
        {"24-character AccessKey ID", "LTAI5tQw8sXbN2rYk7VmPz3J", 44},
        {"30-character AccessKey secret", "Zx9vT2mL6qR1nB8cW4yH0jK5gF3dSa", 44},
        // Seven Chinese characters: 14 GBK bytes but 21 UTF-8 bytes.
        {"Chinese", G("阿里云访问密钥"), 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Text stored = EncryptKeyText(c.plain, kDefaultKey);
        EXPECT_EQ(stored.size(), c.length);
        EXPECT_EQ(DecryptKeyText(stored, kDefaultKey), c.plain);
    }
    for (std::size_t n = 0; n <= 40; ++n) {
        Text plain(n, 'x');
        Text stored = EncryptKeyText(plain, kDefaultKey);
        EXPECT_EQ(stored.size(), ExpectedStoredLength(n)) << n;
        EXPECT_EQ(stored.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  Text::npos);
        EXPECT_EQ(DecryptKeyText(stored, kDefaultKey), plain) << n;
    }
}

TEST(KeyProtectionRoundTripTest, GbkTextsComeBackUnchanged) {
    const Text texts[] = {
        G("阿里云访问密钥"),
        G("LTAI中文混合key123"),
        G("全角：，。！"),
        G("繁體字測試"),
        G("€"),  // GBK holds the euro sign as a single byte
        Text("'\"\\<>&%+/=;"),
        Text(1000, 'k') + G("尾"),
    };
    const Text keys[] = {kDefaultKey,
                         "",
                         "k",
                         G("密钥"),
                         "exactly-24-bytes-key-abc",
                         G("一个比二十四字节长得多的中文保护密钥")};
    for (const Text& key : keys) {
        for (const Text& t : texts) {
            SCOPED_TRACE(text::GbkToUtf8(t) + " / key " + text::GbkToUtf8(key));
            Text stored = EncryptKeyText(t, key);
            ASSERT_FALSE(stored.empty());
            EXPECT_EQ(DecryptKeyText(stored, key), t);
        }
    }
}

TEST(KeyProtectionRoundTripTest, EncryptingAStoredFormAgainNestsIt) {
    Text plain = "LTAI5tQw8sXbN2rYk7VmPz3J";
    Text once = EncryptKeyText(plain, kDefaultKey);
    Text twice = EncryptKeyText(once, kDefaultKey);
    EXPECT_GT(twice.size(), once.size());
    EXPECT_EQ(twice.size(), ExpectedStoredLength(once.size()));
    EXPECT_EQ(DecryptKeyText(twice, kDefaultKey), once);
    EXPECT_EQ(DecryptKeyText(DecryptKeyText(twice, kDefaultKey), kDefaultKey), plain);
}

TEST(KeyProtectionKeysTest, OnlyTheFirst24KeyBytesAndFirst8IvBytesCount) {
    const Text plain = "secret";
    const Text base = "0123456789abcdefghijklmn";  // 24 bytes
    const Text stored = ProtectText(plain, base, "ivbytes!", true);
    // Bytes past the cut change nothing.
    EXPECT_EQ(ProtectText(plain, base + "tail", "ivbytes!tail", true), stored);
    EXPECT_EQ(ProtectText(plain, base + G("尾巴"), "ivbytes!" + G("尾"), true), stored);
    // Every one of the 24 key bytes and 8 IV bytes counts.
    for (std::size_t i = 0; i < base.size(); ++i) {
        Text key = base;
        key[i] = key[i] == 'Z' ? 'Y' : 'Z';
        EXPECT_NE(ProtectText(plain, key, "ivbytes!", true), stored) << "key byte " << i;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        Text iv = "ivbytes!";
        iv[i] = 'Z';
        EXPECT_NE(ProtectText(plain, base, iv, true), stored) << "iv byte " << i;
    }
}

TEST(KeyProtectionKeysTest, ShortKeysAreFilledWithZeroBytes) {
    // The default key leaves the second and third DES key all zero: the
    // library must take them without a weak-key or parity complaint.
    Text stored = EncryptKeyText("abc", kDefaultKey);
    EXPECT_EQ(stored, "mS+J1iUZf/Y=");
    // A key text is zero-terminated, so explicit zero bytes are the fill.
    EXPECT_EQ(EncryptKeyText("abc", Text("q4\0\0\0", 5)), stored);
    EXPECT_NE(EncryptKeyText("abc", "q5"), stored);
}

TEST(KeyProtectionKeysTest, AnotherKeyDoesNotGiveThePlainTextBack) {
    Text stored = EncryptKeyText("LTAI5tQw8sXbN2rYk7VmPz3J", kDefaultKey);
    for (const Text& other : {Text("q5"), Text(""), Text("Q4"), Text("q4 ")}) {
        EXPECT_NE(DecryptKeyText(stored, other), "LTAI5tQw8sXbN2rYk7VmPz3J") << other;
    }
}

TEST(KeyProtectionBadInputTest, StoredFormsThatCannotBeDecodedGiveTheEmptyText) {
    struct Case {
        const char* name;
        Text stored;
    } cases[] = {
        {"empty", ""},
        {"only padding", "===="},
        {"character outside the alphabet", "mS+J1iUZ*f/Y="},
        {"blank inside", "mS+J1iUZ f/Y="},
        {"line break inside", "mS+J1iUZ\nf/Y="},
        {"URL-safe alphabet", "mS-J1iUZf_Y="},
        {"GBK text", G("不是密文")},
        {"one character: no whole byte", "m"},
        {"three bytes, not a whole block", "AAAA"},
        {"a plain AccessKey ID: 18 bytes", "LTAI5tQw8sXbN2rYk7VmPz3J"},
        {"a whole block cut short", "8OOhtkxJq1T2XB24rDau"},
        {"nine bytes", "8OOhtkxJq1T2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecryptKeyText(c.stored, kDefaultKey), "") << c.name;
    }
}

TEST(KeyProtectionBadInputTest, DecodingStopsAtTheFirstEqualsSign) {
    EXPECT_EQ(DecryptKeyText("mS+J1iUZf/Y=", kDefaultKey), "abc");
    EXPECT_EQ(DecryptKeyText("mS+J1iUZf/Y", kDefaultKey), "abc");
    EXPECT_EQ(DecryptKeyText("mS+J1iUZf/Y=garbage*!", kDefaultKey), "abc");
    EXPECT_EQ(DecryptKeyText("mS+J1iUZf/Y=\r\n", kDefaultKey), "abc");
    // Everything after a premature '=' is ignored, leaving too few bytes.
    EXPECT_EQ(DecryptKeyText("mS+J=1iUZf/Y", kDefaultKey), "");
    // A zero byte ends the stored form like any text.
    EXPECT_EQ(DecryptKeyText(Text("mS+J1iUZf/Y=\0junk", 17), kDefaultKey), "abc");
}

TEST(KeyProtectionBadInputTest, TextsAreReadUpToTheirFirstZeroByte) {
    EXPECT_EQ(EncryptKeyText(Text("abc\0def", 7), kDefaultKey), EncryptKeyText("abc", kDefaultKey));
}

TEST(KeyProtectionBadInputTest, InvalidGbkInTheFieldIsEncryptedAsQuestionMarks) {
    // A lone lead byte cannot be decoded; it becomes '?' like every
    // conversion of the program.
    Text stored = EncryptKeyText(Text("a\x81", 2), kDefaultKey);
    EXPECT_EQ(DecryptKeyText(stored, kDefaultKey), "a?");
}

TEST(KeyProtectionBadInputTest, MegabyteInputs) {
    // A long text survives the trip.
    Text big;
    for (int i = 0; big.size() < 3 * 1024 * 1024; ++i) big += G("密钥") + std::to_string(i);
    Text stored = EncryptKeyText(big, kDefaultKey);
    EXPECT_EQ(stored.size(), ExpectedStoredLength(text::GbkToUtf8(big).size()));
    EXPECT_TRUE(DecryptKeyText(stored, kDefaultKey) == big);  // no megabyte diff on failure

    // Megabytes of valid Base64 that nobody encrypted: empty or meaningless
    // text, never longer than the bytes behind it.
    for (char c : {'A', '/', 'z'}) {
        Text junk(4 * 1024 * 1024, c);
        Text plain = DecryptKeyText(junk, kDefaultKey);
        EXPECT_LE(plain.size(), junk.size() / 4 * 3 * 2) << c;
    }
    // Megabytes of stored form with one bad character near the end.
    Text bad = stored;
    bad[bad.size() - 5] = '!';
    EXPECT_TRUE(DecryptKeyText(bad, kDefaultKey).empty());
    // Megabytes that are not whole blocks.
    EXPECT_TRUE(DecryptKeyText(stored.substr(0, stored.size() - 8), kDefaultKey).empty());
}

TEST(KeyProtectionBadInputTest, ArbitraryStoredFormsGiveAnEmptyOrWellFormedText) {
    // Damaged stored forms and typed text in all shapes: the result is always
    // a GBK text without zero bytes, never a crash or a read past a buffer.
    std::mt19937 rng(20240605);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const Text genuine = EncryptKeyText(G("阿里云访问密钥 LTAI5tQw8sXbN2rYk7VmPz3J"), kDefaultKey);
    int nonEmpty = 0;
    for (int i = 0; i < 3000; ++i) {
        std::size_t length = rng() % 80;
        Text stored;
        if (i % 3 == 0) {  // a genuine stored form with one character changed
            stored = genuine;
            stored[rng() % (stored.size() - 1)] = alphabet[rng() % alphabet.size()];
            length = 0;
        }
        for (std::size_t k = 0; k < length; ++k) {
            unsigned r = rng() % 100;
            if (r < 94)
                stored.push_back(alphabet[rng() % alphabet.size()]);
            else if (r < 97)
                stored.push_back('=');
            else
                stored.push_back(static_cast<char>(rng() % 256));
        }
        Text plain = DecryptKeyText(stored, i % 2 ? kDefaultKey : Text("other key"));
        EXPECT_EQ(plain.find('\0'), Text::npos) << stored;
        EXPECT_TRUE(text::IsValidGbk(plain)) << stored;
        if (!plain.empty()) ++nonEmpty;
    }
    // Some damaged forms still decrypt to (meaningless) text, so the
    // conversion path was exercised too.
    EXPECT_GT(nonEmpty, 0);
}

TEST(KeyProtectionThreadsTest, ConcurrentCallsGiveTheSameResults) {
    // Passes decrypt on worker threads while the window's thread may save.
    const Text plain = G("LTAI5t中文Qw8sXbN2rYk7VmPz3J");
    const Text stored = EncryptKeyText(plain, kDefaultKey);
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                if (EncryptKeyText(plain, kDefaultKey) != stored) ++failures[t];
                if (DecryptKeyText(stored, kDefaultKey) != plain) ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace corvane::settings
