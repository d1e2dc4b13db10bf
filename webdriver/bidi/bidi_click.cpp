/*
 * Holds the page scripts and JSON handling for a mouse click. kClickTarget scrolls the element
 * into view, checks that nothing covers it and leaves a watch for unloading; clickPoint turns its
 * answer into a point or throws, and clickActions builds the pointer input for that point.
 * Afterwards unloadSeen reads the answer of kUnloadSeen to tell whether the click began a
 * navigation. kClickTarget has to run before the click, and both scripts in the same sandbox,
 * because the watch lives on that sandbox's global.
 */
#include "webdriver/bidi/bidi_click.h"

#include "webdriver/response.h"

namespace quillmarsh::webdriver {

// Marionette's own steps (its webdriverClickElement over dom.isInView, isObscured,
// getInViewCentrePoint and pprint), so that a click refused reads the same in both modes.
const char* const kClickTarget = R"JS(function (element) {
  const win = element.ownerDocument.defaultView;
  const fail = (error, message) => JSON.stringify({error, message});
  const pretty = (el) => {
    if (!el) return '[object Null] null';
    let idents = '';
    for (const attr of ['id', 'class', 'href', 'name', 'src', 'type']) {
      if (el.hasAttribute(attr)) idents += ` ${attr}="${el.getAttribute(attr)}"`;
    }
    return `<${el.localName}${idents}>`;
  };
  if (element.localName === 'input' && element.type === 'file') {
    return fail('invalid argument', 'Cannot click <input type=file> elements');
  }
  let container = element;
  if (['option', 'optgroup'].includes(element.localName)) {
    container = element.closest('datalist,select') || element;
  }
  const firstRect = (rects) =>
    Array.prototype.find.call(rects, (r) => r.width > 0 && r.height > 0) || rects[0];
  const centre = (rect) => {
    const left = Math.max(0, Math.min(rect.x, rect.x + rect.width));
    const right = Math.min(win.innerWidth, Math.max(rect.x, rect.x + rect.width));
    const top = Math.max(0, Math.min(rect.y, rect.y + rect.height));
    const bottom = Math.min(win.innerHeight, Math.max(rect.y, rect.y + rect.height));
    return {x: Math.floor((left + right) / 2), y: Math.floor((top + bottom) / 2)};
  };
  const paintTree = (el) => {
    if (!el.isConnected) return [];
    const rects = el.getClientRects();
    if (!rects.length) return [];
    const point = centre(firstRect(rects));
    return el.getRootNode().elementsFromPoint(point.x, point.y);
  };
  const inView = (el) => {
    const pointerEvents = el.style.pointerEvents;
    const styleAttribute = el.getAttribute('style');
    try {
      el.style.pointerEvents = 'auto';
      const tree = paintTree(el);
      if (el.localName === 'tr' && el.cells && el.cells.length) return tree.includes(el.cells[0]);
      return tree.includes(el);
    } finally {
      el.style.pointerEvents = pointerEvents;
      if (styleAttribute === null) {
        el.removeAttribute('style');
      } else if (el.getAttribute('style') !== styleAttribute) {
        el.setAttribute('style', styleAttribute);
      }
    }
  };
  if (!inView(container)) {
    container.scrollIntoView({behavior: 'instant', block: 'end', inline: 'nearest'});
  }
  if (!inView(container)) {
    return fail('element not interactable',
                `Element ${pretty(element)} could not be scrolled into view`);
  }
  const point = centre(firstRect(container.getClientRects()));
  if (!container.contains(paintTree(container)[0])) {
    const over = pretty(container.ownerDocument.elementFromPoint(point.x, point.y));
    const at = `at point (${point.x},${point.y}) `;
    return fail('element click intercepted',
                container.style.pointerEvents === 'none'
                  ? `Element ${pretty(container)} is not clickable ${at}because it does not ` +
                      `have pointer events enabled, and element ${over} would receive the ` +
                      `click instead`
                  : `Element ${pretty(container)} is not clickable ${at}because another ` +
                      `element ${over} obscures it`);
  }
  // A navigation the click starts unloads this document first; the sandbox's global
  // lives as long as the document does.
  const watch = {unloading: false};
  globalThis.quillmarshClickWatch = watch;
  win.addEventListener('beforeunload', () => { watch.unloading = true; }, {once: true});
  return JSON.stringify(point);
})JS";

// A missing watch is an answer here and not a script error: it gives watched false and unloading
// false. Like kClickTarget it returns JSON as text, which is the form parsedText expects.
const char* const kUnloadSeen = R"JS(function () {
  const watch = globalThis.quillmarshClickWatch;
  return JSON.stringify({watched: watch !== undefined, unloading: watch !== undefined &&
                                                                  watch.unloading});
})JS";

namespace {

// Both scripts answer with a string value whose text is itself JSON, so there are two layers to
// open: the outer type and value, then the object inside the text.
nlohmann::json parsedText(const nlohmann::json& result, std::string_view command) {
    if (result.is_object() && result.value("type", "") == "string" && result.contains("value") &&
        result["value"].is_string()) {
        // The false turns off the parser's exceptions. Broken text gives a discarded value, which
        // is no object, so it ends in the same NotW3C error as an answer of the wrong shape.
        nlohmann::json parsed =
            nlohmann::json::parse(result["value"].get<std::string>(), nullptr, false);
        if (parsed.is_object()) return parsed;
    }
    throw Error(Error::Kind::NotW3C,
                std::string(command) + ": the click's script answered " + describeValue(result));
}

}  // namespace

ClickPoint clickPoint(const nlohmann::json& result, std::string_view command) {
    const nlohmann::json answer = parsedText(result, command);
    // Tested before the coordinates: a refusal has no x or y and would otherwise be reported as a
    // malformed answer. The script's error text, such as "element click intercepted", goes on as
    // the W3C code.
    if (answer.contains("error")) {
        throw w3cError(command, answer.value("error", ""), answer.value("message", ""));
    }
    // The script rounds down, so a good answer holds whole numbers: a box fully in view with x 10
    // and width 101 has its centre at 60.5 and gives 60. A coordinate that came out as NaN is
    // written as null in JSON and is refused here.
    if (!answer.contains("x") || !answer["x"].is_number_integer() || !answer.contains("y") ||
        !answer["y"].is_number_integer()) {
        throw Error(Error::Kind::NotW3C,
                    std::string(command) + ": the click's script answered " + answer.dump());
    }
    return {answer["x"].get<long long>(), answer["y"].get<long long>()};
}

// True once the click has begun to replace the page. A watch still in place with unloading false
// gives false; watched false gives true, whatever unloading says.
bool unloadSeen(const nlohmann::json& result, std::string_view command) {
    const nlohmann::json answer = parsedText(result, command);
    // Another document than the one watched: the click's navigation has already replaced it.
    return !answer.value("watched", false) || answer.value("unloading", false);
}

// One mouse source with three steps in the order a click needs: move, press, release. The origin
// is the viewport because the script measured the point there. The braces decide the JSON shape: a
// list made up only of pairs that begin with a string becomes an object, and other lists become
// arrays, so a pair of braces more or less changes the message.
nlohmann::json clickActions(const ClickPoint& point) {
    return {{{"type", "pointer"},
             {"id", "mouse"},
             {"parameters", {{"pointerType", "mouse"}}},
             {"actions",
              {{{"type", "pointerMove"}, {"x", point.x}, {"y", point.y}, {"origin", "viewport"}},
               {{"type", "pointerDown"}, {"button", 0}},
               {{"type", "pointerUp"}, {"button", 0}}}}}};
}

}  // namespace quillmarsh::webdriver
