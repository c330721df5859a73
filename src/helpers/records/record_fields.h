// Field tables: each record's fields with their names in every spelling
// the system uses. The JSON binding, the form binding, the template values
// and the store's row readers all walk these tables; adding a field to a
// record is one line here, plus the SQL texts that store it.
//
//   json    the JSON member (reading and writing)
//   form    the form field (url-encoded and multipart bodies)
//   value   the template key
//   column  the column's place in the record's table ("SELECT *" order)
//
// An empty name, or kNoColumn, leaves the field out of that spelling. Rows
// are listed in declaration order, which is the order of written JSON and
// the order in which bindings report the first bad field.
//
// Constant data; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "helpers/records/records.h"

namespace helpers {

inline constexpr int kNoColumn = -1;

template <typename Record>
struct Field {
  // The member, by its type: text, identifier, integer or optional bytes.
  using Member =
      std::variant<std::string Record::*, Identifier Record::*, std::int64_t Record::*, Bytes Record::*>;

  std::string_view json;
  std::string_view form;
  std::string_view value;
  int column;
  Member member;
};

// FieldTable<Record>::kFields is the table; kColumns is the width of the
// record's table in the store (0 for records that are not stored).
template <typename Record>
struct FieldTable;

template <>
struct FieldTable<Document> {
  // posts: row, id, title, created, body, category, sample, state, publish_at
  static constexpr int kColumns = 9;
  static constexpr std::array<Field<Document>, 9> kFields = {{
      {"Row", "Row", "Row", 0, &Document::Row},
      {"id", "Ident", "Ident", 1, &Document::Ident},
      {"title", "Title", "Title", 2, &Document::Title},
      {"created", "Created", "Created", 3, &Document::Created},
      {"body", "Body", "Body", 4, &Document::Body},
      {"category", "Category", "Category", 5, &Document::Category},
      {"sample", "Sample", "Sample", 6, &Document::Sample},
      {"state", "State", "State", 7, &Document::State},
      {"publish_at", "PublishAt", "PublishAt", 8, &Document::PublishAt},
  }};
};

template <>
struct FieldTable<Image> {
  static constexpr int kColumns = 6;  // images: row, id, title, location, desc, created
  // The file itself comes from the upload form's "file" part (BindUpload).
  static constexpr std::array<Field<Image>, 5> kFields = {{
      {"", "", "Ident", 1, &Image::Ident},
      {"", "title", "Title", 2, &Image::Title},
      {"", "", "Location", 3, &Image::Location},
      {"", "description", "Desc", 4, &Image::Desc},
      {"", "", "Created", 5, &Image::Created},
  }};
};

template <>
struct FieldTable<Asset> {
  static constexpr int kColumns = 3;  // assets: row, name, data
  static constexpr std::array<Field<Asset>, 2> kFields = {{
      {"Name", "Name", "", 1, &Asset::Name},
      {"Data", "Data", "", 2, &Asset::Data},
  }};
};

template <>
struct FieldTable<MenuLinkPair> {
  static constexpr int kColumns = 3;  // menu: row, link, text
  static constexpr std::array<Field<MenuLinkPair>, 2> kFields = {{
      {"link", "MenuLink", "MenuLink", 1, &MenuLinkPair::MenuLink},
      {"text", "LinkText", "LinkText", 2, &MenuLinkPair::LinkText},
  }};
};

template <>
struct FieldTable<NavBarItem> {
  static constexpr int kColumns = 4;  // navbar: row, png, link, redirect (NULL reads as "")
  static constexpr std::array<Field<NavBarItem>, 3> kFields = {{
      {"png", "Png", "", 1, &NavBarItem::Png},
      {"link", "Link", "Link", 2, &NavBarItem::Link},
      {"redirect", "Redirect", "Redirect", 3, &NavBarItem::Redirect},
  }};
};

template <>
struct FieldTable<TableData> {
  // admin: row, display_name, link, category; the category files the
  // button under a table of the page and is not part of the record.
  static constexpr int kColumns = 4;
  static constexpr std::array<Field<TableData>, 2> kFields = {{
      {"display_name", "DisplayName", "DisplayName", 1, &TableData::DisplayName},
      {"link", "Link", "Link", 2, &TableData::Link},
  }};
};

template <>
struct FieldTable<Credentials> {
  static constexpr int kColumns = 0;
  static constexpr std::array<Field<Credentials>, 2> kFields = {{
      {"username", "username", "", kNoColumn, &Credentials::Username},
      {"password", "password", "", kNoColumn, &Credentials::Password},
  }};
};

}  // namespace helpers
