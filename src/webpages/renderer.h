// Renderer: named page templates over ctemplate in auto-escape mode.
//
// A name N is built from one source text (a file path, read at every render,
// or a fixed text) that defines blocks; rendering N runs the block N, which
// may include the other blocks of the same text. A source is parsed once
// and again only when its text changes.
//
// Registration happens at start-up on one thread; Render is safe from many
// threads at once afterwards. Errors are values.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "helpers/base/error.h"
#include "webpages/value.h"

namespace webpages {

class Renderer {
 public:
  Renderer();
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Registers N with the file at `path` as its source; reads and parses it
  // now. The error carries the read or parse failure.
  helpers::Error RegisterFile(const std::string& name, const std::string& path);
  // Registers N with a fixed text as its source; parses it now.
  helpers::Error RegisterText(const std::string& name, std::string text);

  // Renders N with `data`. Fails for an unknown name, an unreadable file or
  // a text that no longer parses.
  helpers::Result<std::string> Render(std::string_view name, const Value& data) const;
  // Renders another block of N's text, such as a part that a page also
  // answers on its own. Fails as Render does, and for a block N's text lacks.
  helpers::Result<std::string> RenderBlock(std::string_view name, std::string_view block,
                                           const Value& data) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace webpages
