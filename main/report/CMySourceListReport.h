// The text and JSON renderings of a receiver's source list (CMySourceList).
// Thread rule: as CMyToolSummary.
#pragma once

#include "measure/CMySourceList.h"

#include "text/CRukString.h"

class CMyJsonWriter;

// "127.0.0.1:4000" or "[::1]:4000".
CRukString SourceAddressText(const SMySourceAddress& address);

// Appends the lines of every source of list, and of the further sources together, to text, each
// with its line feed.
void AppendSourceLines(CRukString& text, const CMySourceList& list);

// Adds the members "datagrams" and "bytes" (every source together), "sources" (one object each)
// and "further_sources" of list to the JSON object open in json.
void AppendSourceJson(CMyJsonWriter& json, const CMySourceList& list);
