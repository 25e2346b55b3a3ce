// Just enough of the DNS message format to ask an mDNS responder and read its answers in tests.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::test_support {

inline constexpr std::uint16_t kTypeA = 1;
inline constexpr std::uint16_t kTypePtr = 12;
inline constexpr std::uint16_t kTypeTxt = 16;
inline constexpr std::uint16_t kTypeAaaa = 28;
inline constexpr std::uint16_t kTypeSrv = 33;

struct DnsRecord {
    std::string name;  // absolute, with the final dot
    std::uint16_t type = 0;
    std::uint32_t ttl = 0;
    // PTR: the target name; SRV: "priority weight port target"; TXT: the strings joined by '|';
    // A: dotted quad; anything else: its length.
    std::string data;
};

struct DnsMessage {
    bool is_response = false;
    std::vector<DnsRecord> records;  // answers, authority and additional, in order
};

// DNS numbers travel with the high byte first: 5353 is 0x14e9 and goes out as 0x14, 0xe9.
inline void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v & 0xff));
}

// Writes a 12-byte header and one question. The name must end in a dot, since each label is cut at
// the dot after it: "a.local." becomes 1 "a" 5 "local" 0.
inline std::vector<std::uint8_t> make_query(const std::string& name, std::uint16_t type) {
    std::vector<std::uint8_t> out;
    put16(out, 0);  // mDNS queries carry id 0
    put16(out, 0);  // a standard query
    // The four counts: one question, then no answer, authority or additional records.
    put16(out, 1);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    std::size_t start = 0;
    while (start < name.size()) {
        const auto dot = name.find('.', start);
        out.push_back(static_cast<std::uint8_t>(dot - start));
        out.insert(out.end(), name.begin() + static_cast<long>(start), name.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    out.push_back(0);
    put16(out, type);
    put16(out, 1);  // class IN
    return out;
}

// Keeps a reference to the bytes, so the vector must outlive the reader. The returned message owns
// its strings and may outlive both.
class DnsReader {
  public:
    explicit DnsReader(const std::vector<std::uint8_t>& bytes) : b_(bytes) {}

    // Gives nullopt for a message that is cut short or has a malformed name, never the records
    // read so far.
    std::optional<DnsMessage> message() {
        DnsMessage m;
        if (b_.size() < 12) return std::nullopt;
        m.is_response = (b_[2] & 0x80) != 0;
        const auto questions = get16(4);
        // The three record sections follow each other in one layout, so their counts are added and
        // read in a single loop.
        const auto records = get16(6) + get16(8) + get16(10);
        std::size_t at = 12;
        for (unsigned i = 0; i < questions; ++i) {
            if (!name(at) || at + 4 > b_.size()) return std::nullopt;
            at += 4;
        }
        for (unsigned i = 0; i < records; ++i) {
            DnsRecord r;
            auto owner = name(at);
            // Ten fixed bytes follow the owner name: type, class, a four-byte lifetime and the
            // data length. The class is skipped.
            if (!owner || at + 10 > b_.size()) return std::nullopt;
            r.name = *owner;
            r.type = get16(at);
            r.ttl = (std::uint32_t(get16(at + 4)) << 16) | get16(at + 6);
            const std::size_t length = get16(at + 8);
            at += 10;
            if (at + length > b_.size()) return std::nullopt;
            // name() moves the offset it is given, so it gets a copy; `at` must stay at the start
            // of the data for `at += length` to reach the next record.
            std::size_t data_at = at;
            if (r.type == kTypePtr) {
                auto target = name(data_at);
                if (!target) return std::nullopt;
                r.data = *target;
            } else if (r.type == kTypeSrv) {
                std::size_t target_at = at + 6;
                auto target = name(target_at);
                // Priority, weight and port take six bytes and the target at least one. This check
                // must precede the get16 calls below.
                if (length < 7 || !target) return std::nullopt;
                r.data = std::to_string(get16(at)) + " " + std::to_string(get16(at + 2)) + " " +
                         std::to_string(get16(at + 4)) + " " + *target;
            } else if (r.type == kTypeTxt) {
                // Each string is a length byte and that many bytes: 6 and "path=/" move p on by 7.
                std::size_t p = at;
                while (p < at + length) {
                    const std::size_t n = b_[p];
                    if (p + 1 + n > at + length) return std::nullopt;
                    if (!r.data.empty()) r.data += '|';
                    r.data.append(reinterpret_cast<const char*>(&b_[p + 1]), n);
                    p += 1 + n;
                }
            } else if (r.type == kTypeA && length == 4) {
                char text[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, &b_[at], text, sizeof text);
                r.data = text;
            } else {
                r.data = std::to_string(length);
            }
            at += length;
            m.records.push_back(std::move(r));
        }
        return m;
    }

  private:
    // Checks no bounds itself; callers first make sure that both bytes exist.
    unsigned get16(std::size_t at) const { return (unsigned(b_[at]) << 8) | b_[at + 1]; }

    // Reads a possibly compressed name at `at` and moves `at` past it.
    std::optional<std::string> name(std::size_t& at) const {
        std::string out;
        std::size_t p = at;
        bool jumped = false;
        // Each pass takes one label or one pointer, so the bound ends a chain of pointers that
        // leads back to itself.
        for (int hops = 0; hops < 64; ++hops) {
            if (p >= b_.size()) return std::nullopt;
            const std::size_t n = b_[p];
            if (n == 0) {
                if (!jumped) at = p + 1;
                return out.empty() ? std::string(".") : out;
            }
            if ((n & 0xc0) == 0xc0) {
                if (p + 1 >= b_.size()) return std::nullopt;
                // Only the first pointer sets the caller's offset: the name ends there in the
                // record, while p goes on elsewhere in the message.
                if (!jumped) at = p + 2;
                jumped = true;
                // The low 14 bits count from the start of the message: 0xc0 0x0c leads to offset
                // 12, right after the header.
                p = ((n & 0x3f) << 8) | b_[p + 1];
                continue;
            }
            if (p + 1 + n > b_.size()) return std::nullopt;
            out.append(reinterpret_cast<const char*>(&b_[p + 1]), n);
            out += '.';
            p += 1 + n;
        }
        return std::nullopt;
    }

    const std::vector<std::uint8_t>& b_;
};

}  // namespace qv::test_support
