/*
 * Converts pages and buttons between database rows, records and JSON. There are two readers for
 * each record: one looks columns up by name in a fetched row, the other by index in a row still
 * being stepped, which avoids building an intermediate row. Both must fill the same fields with
 * the same types, so that a record is equal whichever way it was read. The writers append to a
 * JsonWriter supplied by the caller, and the list writers call the single-record ones.
 */
#include "content/records.hpp"

namespace qv::content {

// The names must appear in the statement's column list, but their order there does not matter. A
// failed read returns at once, so a half-filled page never leaves the function.
Result<Page> page_from_row(const db::Row& row) {
    Page page;
    // Field by field in declaration order, so the first column that cannot be read is the one reported.
    auto id = db::read_text(row, "id");
    if (!id) return id.failure();
    page.id = std::move(*id);
    auto name = db::read_text(row, "name");
    if (!name) return name.failure();
    page.name = std::move(*name);
    auto rows = db::read_int64(row, "rows");
    if (!rows) return rows.failure();
    page.rows = *rows;
    auto cols = db::read_int64(row, "cols");
    if (!cols) return cols.failure();
    page.cols = *cols;
    auto position = db::read_int64(row, "position");
    if (!position) return position.failure();
    page.position = *position;
    return page;
}

// Works as page_from_row does, with the first unreadable column ending the read.
Result<Button> button_from_row(const db::Row& row) {
    Button button;
    auto id = db::read_text(row, "id");
    if (!id) return id.failure();
    button.id = std::move(*id);
    auto page_id = db::read_text(row, "page_id");
    if (!page_id) return page_id.failure();
    button.page_id = std::move(*page_id);
    auto label = db::read_text(row, "label");
    if (!label) return label.failure();
    button.label = std::move(*label);
    // Icon, color and state_key are the columns read as optional, so that a stored NULL remains
    // distinct from an empty text.
    auto icon = db::read_optional_text(row, "icon");
    if (!icon) return icon.failure();
    button.icon = std::move(*icon);
    auto color = db::read_optional_text(row, "color");
    if (!color) return color.failure();
    button.color = std::move(*color);
    auto position = db::read_int64(row, "position");
    if (!position) return position.failure();
    button.position = *position;
    auto action_type = db::read_text(row, "action_type");
    if (!action_type) return action_type.failure();
    button.action_type = std::move(*action_type);
    auto action_data = db::read_text(row, "action_data");
    if (!action_data) return action_data.failure();
    // The settings are carried as plain text; whether they are valid JSON is not checked here, so
    // bad settings do not make the list unreadable.
    button.action_data = std::move(*action_data);
    auto state_key = db::read_optional_text(row, "state_key");
    if (!state_key) return state_key.failure();
    button.state_key = std::move(*state_key);
    return button;
}

// The indexes 0 to 4 are those of the column list in kListPagesWithRowids; moving a column there
// means changing the number here. The rowid, column 5, is not part of the record and is read by
// the caller.
Result<Page> page_from_columns(const db::SteppedRow& row) {
    Page page;
    auto id = row.text(0, "id");
    if (!id) return id.failure();
    page.id = std::move(*id);
    auto name = row.text(1, "name");
    if (!name) return name.failure();
    page.name = std::move(*name);
    auto rows = row.int64(2, "rows");
    if (!rows) return rows.failure();
    page.rows = *rows;
    auto cols = row.int64(3, "cols");
    if (!cols) return cols.failure();
    page.cols = *cols;
    auto position = row.int64(4, "position");
    if (!position) return position.failure();
    page.position = *position;
    return page;
}

// Indexes 0 to 8 follow kListButtonsWithRowids, with the rowid after them at 9. Two text columns
// swapped in that statement would not fail here but would silently fill the wrong fields, so the
// two must be changed together.
Result<Button> button_from_columns(const db::SteppedRow& row) {
    Button button;
    auto id = row.text(0, "id");
    if (!id) return id.failure();
    button.id = std::move(*id);
    auto page_id = row.text(1, "page_id");
    if (!page_id) return page_id.failure();
    button.page_id = std::move(*page_id);
    auto label = row.text(2, "label");
    if (!label) return label.failure();
    button.label = std::move(*label);
    // Optional in the same three columns as button_from_row: 3, 4 and 8.
    auto icon = row.optional_text(3, "icon");
    if (!icon) return icon.failure();
    button.icon = std::move(*icon);
    auto color = row.optional_text(4, "color");
    if (!color) return color.failure();
    button.color = std::move(*color);
    auto position = row.int64(5, "position");
    if (!position) return position.failure();
    button.position = *position;
    auto action_type = row.text(6, "action_type");
    if (!action_type) return action_type.failure();
    button.action_type = std::move(*action_type);
    auto action_data = row.text(7, "action_data");
    if (!action_data) return action_data.failure();
    button.action_data = std::move(*action_data);
    auto state_key = row.optional_text(8, "state_key");
    if (!state_key) return state_key.failure();
    button.state_key = std::move(*state_key);
    return button;
}

// Writes one complete object and nothing around it, so it can be used alone or as an element of an
// open array.
void serialize_page(const Page& page, JsonWriter& out) {
    out.begin_object()
        .member("id", page.id)
        .member("name", page.name)
        .member("rows", page.rows)
        .member("cols", page.cols)
        .member("position", page.position)
        .end_object();
}

// The member names are those of the database columns. The optional fields are passed on as
// optionals, without the defaults used for storing.
void serialize_button(const Button& button, JsonWriter& out) {
    out.begin_object()
        .member("id", button.id)
        .member("page_id", button.page_id)
        .member("label", button.label)
        .member("icon", button.icon)
        .member("color", button.color)
        .member("position", button.position)
        .member("action_type", button.action_type)
        // Phones get the settings as the text they stored; it is parsed only when the action runs.
        .member("action_data", button.action_data)
        .member("state_key", button.state_key)
        .end_object();
}

// Keeps the order of the vector, so the caller's sorting is what the reader of the JSON sees. An
// empty vector still opens and closes the array.
void serialize_page_list(const std::vector<Page>& pages, JsonWriter& out) {
    out.begin_array();
    for (const auto& page : pages) serialize_page(page, out);
    out.end_array();
}

// The buttons of all pages given go into one flat array; each carries its page_id, which tells
// where it belongs.
void serialize_button_list(const std::vector<Button>& buttons, JsonWriter& out) {
    out.begin_array();
    for (const auto& button : buttons) serialize_button(button, out);
    out.end_array();
}

}  // namespace qv::content
