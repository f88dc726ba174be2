// Reference for the gene-set reader: fields, gene names and lines read character by character.
#ifndef KORVANTHELMIC_GENE_SET_RULES_H
#define KORVANTHELMIC_GENE_SET_RULES_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "genesets.h"

namespace korvanthelmic {

// The maximal runs of characters that are not delimiters.
inline std::vector<std::string> referenceSplit(const std::string& text,
                                               const std::string& delimiters) {
  std::vector<std::string> fields;
  std::string field;
  bool inField = false;
  for (char c : text) {
    if (delimiters.find(c) != std::string::npos) {
      if (inField) fields.push_back(field);
      field.clear();
      inField = false;
    } else {
      field += c;
      inField = true;
    }
  }
  if (inField) fields.push_back(field);
  return fields;
}

// Each name at its last position; a name that opens with a quote loses it and
// its last character.
inline std::map<std::string, int> referenceIndex(const std::vector<std::string>& names) {
  std::map<std::string, int> index;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string key = names[i];
    if (!key.empty() && key[0] == '"') {
      key.erase(0, 1);
      if (!key.empty()) key.pop_back();
    }
    index[key] = static_cast<int>(i);
  }
  return index;
}

// Lines end at LF, less one CR before it; a line's first field names the set,
// the others are looked up as genes, the description among them.
inline GenesetCollection referenceParse(const std::string& text,
                                        const std::map<std::string, int>& index, int minSize,
                                        int maxSize) {
  GenesetCollection sets;
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  for (std::string& l : lines) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    const std::vector<std::string> fields = referenceSplit(l, "\t");
    if (fields.empty()) continue;
    std::vector<int> members;
    for (std::size_t f = 1; f < fields.size(); ++f) {
      const auto hit = index.find(fields[f]);
      if (hit != index.end()) members.push_back(hit->second);
    }
    // Bounds compare unsigned: a negative minimum keeps nothing, a negative
    // maximum sets no limit.
    const bool aboveMin = minSize >= 0 && members.size() >= static_cast<std::size_t>(minSize);
    const bool belowMax = maxSize < 0 || members.size() <= static_cast<std::size_t>(maxSize);
    if (aboveMin && belowMax) {
      sets.genesetNames.push_back(fields[0]);
      sets.genesetMembers.push_back(members);
    }
  }
  sets.genesetCount = static_cast<int>(sets.genesetNames.size());
  return sets;
}

}  // namespace korvanthelmic

#endif
