/*
 * Turns the text of a desktop entry into a key-value map and splits an Exec value into program and
 * arguments. Escapes are resolved in two layers that must run in this order: parsing unescapes
 * each value, then exec_arguments removes the quoting from the result. For example, "\\$HOME"
 * inside quotes in the file is stored as "\$HOME" and becomes the word "$HOME". Both steps work on
 * the text passed in and touch no files.
 */
#include "desktop/desktop_entry.hpp"

namespace qv::desktop {

namespace {

// The result is a view into the same text. A carriage return is dropped at the end only, which
// lets files with CRLF line ends parse like the others.
std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::string unescape_value(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash that is the last character has nothing to escape and is kept.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case '\\':
                out += '\\';
                break;
            default:  // not an escape of this layer (Exec quoting has its own): kept as written
                out += '\\';
                out += value[i];
        }
    }
    return out;
}

// Letters outside this set are no field codes, so exec_arguments keeps "%z" as plain text.
bool is_field_code(char c) {
    return std::string_view("fFuUdDnNickvm").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> DesktopEntry::get(std::string_view key) const {
    // The map's transparent comparison lets the view be looked up without building a string.
    const auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

std::optional<DesktopEntry> parse_desktop_entry(std::string_view text) {
    DesktopEntry entry;
    bool found = false;
    bool in_main_group = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = trim_blanks(text.substr(0, end));
        // Without a final newline the rest of the text is the last line; removing all of it ends
        // the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Any other header switches reading off, so keys of action groups cannot mix with the
            // main ones.
            in_main_group = line == "[Desktop Entry]";
            found = found || in_main_group;
            continue;
        }
        if (!in_main_group) continue;
        // Only the first equals sign separates: "Exec=env A=b app" has the value "env A=b app".
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const auto key = trim_blanks(line.substr(0, equals));
        if (key.empty() || key.find('[') != std::string_view::npos) continue;  // localized variants
        // emplace leaves an existing key alone, so the first one wins. Trimming comes before
        // unescaping, so a blank written as \s at either end survives.
        entry.values.emplace(std::string(key), unescape_value(trim_blanks(line.substr(equals + 1))));
    }
    if (!found) return std::nullopt;
    return entry;
}

// Traced: app --x=%f "a b" %U 100%% gives "app", "--x=", "a b" and "100%". The %U word disappears,
// while --x= stays because it also has plain text.
std::vector<std::string> exec_arguments(std::string_view exec) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;     // something (even an empty quoted text) started a word
    bool only_fields = true;  // the word so far is made of field codes alone
    bool had_field = false;
    const auto finish = [&] {
        // A word that was nothing but field codes stands for the files the launcher would pass: gone.
        if (in_word && !(had_field && only_fields && word.empty())) words.push_back(word);
        word.clear();
        in_word = false;
        only_fields = true;
        had_field = false;
    };
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            finish();
            continue;
        }
        in_word = true;
        if (c == '"') {
            // Marks the word as real text, so an empty pair of quotes still yields an empty
            // argument.
            only_fields = false;
            bool closed = false;
            for (++i; i < exec.size(); ++i) {
                if (exec[i] == '"') {
                    closed = true;
                    break;
                }
                // Inside quotes a backslash escapes only these four characters; before any other
                // it is kept.
                if (exec[i] == '\\' && i + 1 < exec.size() &&
                    std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos)
                    ++i;
                word += exec[i];
            }
            // An open quote discards the words already finished too, so callers see no program at
            // all.
            if (!closed) return {};
            continue;
        }
        if (c == '%' && i + 1 < exec.size()) {
            const char code = exec[i + 1];
            if (code == '%') {
                word += '%';
                only_fields = false;
                ++i;
                continue;
            }
            if (is_field_code(code)) {
                had_field = true;
                ++i;
                continue;
            }
        }
        only_fields = false;
        word += c;
    }
    // The last word has no separator after it to finish it.
    finish();
    return words;
}

}  // namespace qv::desktop
