// JSON paths and property values: the bridge between a server.properties
// line and the place in config.json or catalog.json that it sets.
//
// A path is a text of member names joined by "." with selectors in square
// brackets: [n] picks element n of an array, [field=value] the last element
// whose member `field` reads as the text `value`. The empty path names the
// document itself. Property text is plain text without quoting or escapes; a
// list is its elements joined by ",".
//
// The rule that keeps this correct: the lookup form of `resolveJsonPath`
// never changes the document, and selectors never create anything, also in
// the creating form. A value parsed from text takes its kind from the value
// it replaces, so an operator cannot turn a number setting into a list.
#pragma once

#include <string>

#include "foundation/json.h"

// The text without leading and trailing space, tab, CR and LF.
std::string trimSpace(const std::string& text);

// The value that `path` names inside `root`, or null when it names nothing.
// The lookup form never changes `root`.
const Json* resolveJsonPath(const Json& root, const std::string& path);
// The creating form: missing members along the way are appended as null (a
// value that is not an object becomes an empty object first); a selector
// that finds nothing still gives null.
Json* resolveJsonPath(Json& root, const std::string& path, bool create);

// The text written after "=" for a value: a String as it is, Null as the
// empty text, an Array as its elements' texts joined by ",", everything else
// as its compact JSON text.
std::string propertyText(const Json& value);

// The value that `text` stands for, of a kind chosen by `existing`: a list
// setting gets an array of Strings, a Bool setting a Bool, numbers stay
// numbers, "true"/"false" become Bools, anything else a String.
Json parsePropertyValue(const std::string& text, const Json& existing);
