// Page and Button: the deck model as the local database keeps it and as phones receive it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/db_pool.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace qv::content {

// Field order is the JSON member order.
struct Page {
    std::string id;
    std::string name;
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    std::int64_t position = 0;
    bool operator==(const Page&) const = default;
};

struct Button {
    std::string id;
    std::string page_id;
    std::string label;
    std::optional<std::string> icon;
    std::optional<std::string> color;
    std::int64_t position = 0;
    std::string action_type = "none";
    std::string action_data = "{}";  // kept as text; parsed only when the action runs
    std::optional<std::string> state_key;
    bool operator==(const Button&) const = default;
};

Result<Page> page_from_row(const db::Row& row);
Result<Button> button_from_row(const db::Row& row);
// The same records read in place from a stepping query whose columns are the fields in declaration
// order (id, name, rows, cols, position for a page; id … state_key for a button).
Result<Page> page_from_columns(const db::SteppedRow& row);
Result<Button> button_from_columns(const db::SteppedRow& row);

void serialize_page(const Page& page, JsonWriter& out);
void serialize_button(const Button& button, JsonWriter& out);
void serialize_page_list(const std::vector<Page>& pages, JsonWriter& out);
void serialize_button_list(const std::vector<Button>& buttons, JsonWriter& out);

}  // namespace qv::content
