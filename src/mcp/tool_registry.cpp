/*
 * Keeps the tool entries in a map whose nodes stay put, so a pointer from lookup survives later
 * insertions, though replacing that name overwrites the entry it points to.
 */
#include "mcp/tool_registry.hpp"

#include <utility>

#include "json/write.hpp"

namespace mcp {

void append_descriptor_json(const ToolDescriptor& descriptor, std::string& out) {
  out.append(R"({"name":)");
  json::write_string(descriptor.name, out);
  if (descriptor.description) {
    out.append(R"(,"description":)");
    json::write_string(*descriptor.description, out);
  }
  out.append(R"(,"inputSchema":)");
  if (descriptor.input_schema) {
    json::write_compact(*descriptor.input_schema, out);
  } else {
    // The schema member is written even without a schema, unlike the description.
    out.append("{}");
  }
  out.push_back('}');
}

void ToolRegistry::insert(ToolEntry entry) {
  // Copied, not moved, because the stored entry still needs the name in its descriptor.
  std::string name = entry.descriptor.name;
  entries_.insert_or_assign(std::move(name), std::move(entry));
}

const ToolEntry* ToolRegistry::lookup(std::string_view name) const {
  const auto found = entries_.find(name);
  return found == entries_.end() ? nullptr : &found->second;
}

std::vector<ToolDescriptor> ToolRegistry::descriptors() const {
  std::vector<ToolDescriptor> list;
  list.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) list.push_back(entry.descriptor);
  return list;
}

}  // namespace mcp
