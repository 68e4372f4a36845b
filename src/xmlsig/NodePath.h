#pragma once

#include <functional>
#include <string>
#include <vector>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

// The node-path notation of request paths: steps each ended by ";". The step "X" takes the
// element reached so far; any other step is a number read as atoi reads it (text that does
// not start with one reads as 0) and moves to that element child, counted from 0. Only
// element nodes count, with entity references expanded. Text after the last ";" is no step.
//
// Example: from the document element, "X;" takes it, "1;0;X;" the first element child of
// its second element child.
class NodePath {
public:
    explicit NodePath(const std::string& path);

    const std::string& text() const { return path; }
    const std::vector<std::string>& steps() const { return stepList; }

    // The step "X" (one capital letter, nothing else).
    static bool isSelectStep(const std::string& step);
    // A number step's value, read as atoi reads it.
    static int stepNumber(const std::string& step);

    // The first element child of parent, then index times the next element sibling (entity
    // references expanded); null when one is missing or parent is null.
    static xercesc::DOMElement* elementChild(xercesc::DOMElement* parent, int index);

    // Walks from start: a number step moves to that element child of the current element;
    // "X" hands the current element to select and starts again at start for the steps that
    // follow. False when a number step finds no element or select answers false; true at
    // the end of the path.
    bool walk(xercesc::DOMElement* start, const std::function<bool(xercesc::DOMElement*)>& select) const;

private:
    std::string path;
    std::vector<std::string> stepList;
};
