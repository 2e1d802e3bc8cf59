// The device manifest: a reader of the XML a manifest is written in (elements, attributes, text,
// comments, the XML declaration and the five named entities; no DTD, CDATA or namespaces), and
// the AIDL entries read from what it gives.

#include "vintf_manifest.h"

#include <binder_host/binder_host.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

namespace binder_host {
namespace {

// manifestPath reads this on each check, so setting or clearing the variable takes effect at the
// next registration or query.
constexpr char kManifestVariable[] = "BINDER_HOST_VINTF_MANIFEST";

// A node owns its children and holds copies of its strings, so the tree stays valid after the
// reader and the text it was read from are gone.
struct Element {
    std::string name;
    std::map<std::string, std::string> attributes;
    // Pieces on either side of a comment or child are joined: a<!-- x -->b gives "ab". Space is
    // kept here and trimmed by the users of the text.
    std::string text;  // the character data directly inside, entities decoded
    std::vector<std::unique_ptr<Element>> children;
    // Where the start tag's '<' stands, so that a complaint about the element's meaning can still
    // name a line after reading has finished.
    int line = 0;
};

// A recursive descent reader for one read() call. at_ moves only forward, and line_ follows it. A
// method that meets a problem stores it in problem_ and returns false or null, which each caller
// passes up at once, so that read() reports the first problem with the line the position had
// reached.
class XmlReader {
  public:
    explicit XmlReader(const std::string& text) : text_(text) {}

    // The root element, or null with *error set.
    std::unique_ptr<Element> read(std::string* error) {
        std::unique_ptr<Element> root;
        if (!skipMisc() || !expectElementStart()) return fail(error);
        root = readElement();
        // The null test comes first: skipMisc after a failed element could replace the problem
        // that readElement stored.
        if (root == nullptr || !skipMisc()) return fail(error);
        if (at_ < text_.size()) {
            problem_ = "content after the root element";
            return fail(error);
        }
        return root;
    }

  private:
    // Returns null so that read can store the message and leave in one statement. The line is that
    // of the position now, so a method that wants another line reported has to move the position
    // before it fails.
    std::unique_ptr<Element> fail(std::string* error) {
        if (error != nullptr) *error = "line " + std::to_string(line_) + ": " + problem_;
        return nullptr;
    }
    bool failWith(const char* problem) {
        problem_ = problem;
        return false;
    }

    // Valid at the end of the text too: at_ never exceeds size(), and compare at exactly size()
    // sees an empty rest, which matches no prefix. A position past the end would throw.
    bool startsWith(const char* prefix) const {
        return text_.compare(at_, std::char_traits<char>::length(prefix), prefix) == 0;
    }
    // Steps over text that may hold newlines have to go through here, or later messages name too
    // early a line. The count is cut off at the end of the text, which keeps at_ within size().
    void advance(size_t count) {
        for (size_t end = std::min(text_.size(), at_ + count); at_ < end; ++at_) {
            if (text_[at_] == '\n') ++line_;
        }
    }
    // Nothing moves when the terminator is missing, so the message names the line where the
    // comment or declaration begins, not the last line of the file.
    bool skipPast(const char* terminator, const char* unterminated) {
        const size_t end = text_.find(terminator, at_);
        if (end == std::string::npos) return failWith(unterminated);
        advance(end - at_ + std::char_traits<char>::length(terminator));
        return true;
    }
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    void skipSpace() {
        while (at_ < text_.size() && isSpace(text_[at_])) advance(1);
    }

    // Space, comments and processing instructions (the XML declaration among them).
    bool skipMisc() {
        for (;;) {
            skipSpace();
            // The longer prefix is tested first, since a comment also starts with "<!" and would
            // otherwise be refused as a DTD.
            if (startsWith("<!--")) {
                if (!skipPast("-->", "a comment that does not end")) return false;
            } else if (startsWith("<?")) {
                if (!skipPast("?>", "a declaration that does not end")) return false;
            } else if (startsWith("<!")) {
                return failWith("a DTD or CDATA section, which a manifest does not need");
            } else {
                return true;
            }
        }
    }
    // Looks at one character only. A stray end tag such as </a> passes here and is refused by
    // readName, which finds '/' where a name should begin.
    bool expectElementStart() {
        if (at_ >= text_.size()) return failWith("no root element");
        if (text_[at_] != '<') return failWith("text outside the root element");
        return true;
    }

    // ASCII only. A colon counts as part of the name, so a prefixed name such as a:b is kept whole
    // and no namespace is looked up.
    static bool isNameChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.' || c == ':';
    }
    // Moves at_ directly rather than through advance, which is correct because no name character
    // is a newline.
    bool readName(std::string* name) {
        const size_t start = at_;
        while (at_ < text_.size() && isNameChar(text_[at_])) ++at_;
        if (at_ == start) return failWith("a tag or attribute without a name");
        name->assign(text_, start, at_ - start);
        return true;
    }

    // Decodes the five named entities of [start, end), which lies at or after the position,
    // onto *out.
    bool decode(size_t start, size_t end, std::string* out) {
        static const std::pair<const char*, char> kEntities[] = {
                {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
        // Scans with its own index and leaves at_ alone on success, so the caller advances
        // afterwards. What has been decoded is not scanned again: &amp;lt; gives the four
        // characters &lt; and not '<'.
        for (size_t i = start; i < end;) {
            if (text_[i] != '&') {
                *out += text_[i++];
                continue;
            }
            bool known = false;
            for (const auto& [entity, c] : kEntities) {
                const size_t length = std::char_traits<char>::length(entity);
                if (i + length <= end && text_.compare(i, length, entity) == 0) {
                    *out += c;
                    i += length;
                    known = true;
                    break;
                }
            }
            if (!known) {
                advance(i - at_);  // the line of the entity
                return failWith("an entity other than &lt; &gt; &amp; &quot; &apos;");
            }
        }
        return true;
    }

    // Starts at the attribute's name and, on success, ends just after the closing quote. Space
    // around '=' is accepted.
    bool readAttribute(Element* element) {
        std::string name;
        if (!readName(&name)) return false;
        skipSpace();
        if (at_ >= text_.size() || text_[at_] != '=')
            return failWith("an attribute without a value");
        advance(1);
        skipSpace();
        if (at_ >= text_.size() || (text_[at_] != '"' && text_[at_] != '\'')) {
            return failWith("an attribute value without quotes");
        }
        // Either quote may open a value, and the same one has to close it, so the other can stand
        // inside undecoded, as in a="it's".
        const char quote = text_[at_];
        const size_t end = text_.find(quote, at_ + 1);
        if (end == std::string::npos) return failWith("an attribute value that does not end");
        std::string value;
        // Has to run before the advance below: decode counts from at_ to reach the line of an
        // unknown entity, and at_ is still on the opening quote here.
        if (!decode(at_ + 1, end, &value)) return false;
        // emplace keeps the first value and reports false for a second one, so a repeated
        // attribute is refused instead of one value silently winning.
        if (!element->attributes.emplace(name, value).second) {
            return failWith("an attribute given twice");
        }
        // Passes the value and its closing quote in one step and counts the newlines inside the
        // value.
        advance(end + 1 - at_);
        return true;
    }

    // At '<' of a start tag: the element with everything inside it, or null.
    std::unique_ptr<Element> readElement() {
        // The root is at depth 1, so 64 nested elements are read and the 65th is refused. This
        // bounds the recursion between readElement and readContent, which would otherwise go as
        // deep as the text asks.
        if (++depth_ > kMostDepth) {
            failWith("elements nested too deep");
            return nullptr;
        }
        auto element = std::make_unique<Element>();
        element->line = line_;
        advance(1);
        if (!readName(&element->name)) return nullptr;
        for (;;) {
            // Remembered to tell whether space came before the next attribute. In <a b="1"c="2">
            // the position has not moved when 'c' is reached, so the tag is refused. The two tag
            // ends are tested first because they need no space before them.
            const size_t before = at_;
            skipSpace();
            if (startsWith("/>")) {
                advance(2);
                // Both successful exits undo the increment, so siblings do not add up. Failing
                // exits leave it, since the whole read ends with them.
                --depth_;
                return element;
            }
            if (startsWith(">")) {
                advance(1);
                break;
            }
            if (at_ == before || at_ >= text_.size()) {
                failWith("a start tag that does not end");
                return nullptr;
            }
            if (!readAttribute(element.get())) return nullptr;
        }
        // Consumes the matching end tag as well, so the position is then just after the whole
        // element.
        if (!readContent(element.get())) return nullptr;
        --depth_;
        return element;
    }

    // What lies between a start tag and its end tag, and the end tag.
    bool readContent(Element* element) {
        // Each pass takes the text up to the next '<' and then the markup that starts there. A '<'
        // is thus never text, while a bare '>' is kept as an ordinary character.
        for (;;) {
            const size_t textEnd = text_.find('<', at_);
            if (textEnd == std::string::npos) {
                // Moves to the end so that the message names the last line, where the end tag was
                // still awaited.
                advance(text_.size() - at_);
                return failWith("an element that does not end");
            }
            // Decoded before the position moves, for the same reason as an attribute's value: the
            // line of a bad entity is counted from at_.
            if (!decode(at_, textEnd, &element->text)) return false;
            advance(textEnd - at_);
            if (startsWith("<!--")) {
                if (!skipPast("-->", "a comment that does not end")) return false;
            } else if (startsWith("<!") || startsWith("<?")) {
                return failWith("a DTD, CDATA section or declaration inside an element");
            } else if (startsWith("</")) {
                advance(2);
                std::string name;
                if (!readName(&name)) return false;
                // The element's own name is the only one accepted, so <a><b></a> fails at </a>
                // while b is still being read.
                if (name != element->name)
                    return failWith("an end tag that closes another element");
                skipSpace();
                if (!startsWith(">")) return failWith("an end tag that does not end");
                advance(1);
                return true;
            } else {
                std::unique_ptr<Element> child = readElement();
                if (child == nullptr) return false;
                element->children.push_back(std::move(child));
            }
        }
    }

    static constexpr int kMostDepth = 64;
    // A reference, not a copy: the text has to outlive the reader.
    const std::string& text_;
    size_t at_ = 0;
    int line_ = 1;
    int depth_ = 0;
    std::string problem_;
};

// Trims the ends only: " a b\n" has its first kept character at 1 and its last at 3, giving the 3
// characters "a b". Once a first one is found, a last one exists too, so the second search cannot
// fail.
std::string trimmed(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) return std::string();
    return text.substr(begin, text.find_last_not_of(" \t\r\n") + 1 - begin);
}

// Looks at direct children only and keeps their order. The pointers are borrowed from the tree and
// are valid while the parent lives.
std::vector<const Element*> childrenNamed(const Element& parent, const char* name) {
    std::vector<const Element*> found;
    for (const auto& child : parent.children) {
        if (child->name == name) found.push_back(child.get());
    }
    return found;
}

bool failAt(const Element& element, const std::string& problem, std::string* error) {
    if (error != nullptr) *error = "line " + std::to_string(element.line) + ": " + problem;
    return false;
}

// The one child of that name, its text trimmed; false when it is missing, repeated or empty.
bool onlyText(const Element& parent, const char* name, std::string* text, std::string* error) {
    const std::vector<const Element*> found = childrenNamed(parent, name);
    // A missing or repeated child is reported at the parent's line, as there is no single child to
    // point to; an empty one is reported at its own.
    if (found.size() != 1) {
        return failAt(parent, "<" + parent.name + "> needs exactly one <" + name + ">", error);
    }
    *text = trimmed(found[0]->text);
    if (text->empty()) return failAt(*found[0], std::string("an empty <") + name + ">", error);
    return true;
}

// Checks characters, not structure: where the dots stand is not examined.
bool isIdentifier(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '_' || c == '.';
        if (!allowed) return false;
    }
    return true;
}

// One <hal format="aidl"> entry: its package and the IName/instance pairs it declares.
bool readAidlHal(const Element& hal, std::set<std::string>* declared, std::string* error) {
    std::string package;
    if (!onlyText(hal, "name", &package, error)) return false;
    if (!isIdentifier(package)) return failAt(hal, "a package name of other characters", error);
    // Versions are checked but not recorded, so a declared instance carries none. Digits alone
    // pass: "2" is accepted and "1.0" refused.
    for (const Element* version : childrenNamed(hal, "version")) {
        const std::string number = trimmed(version->text);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
            return failAt(*version, "an AIDL <version> that is not a number", error);
        }
    }
    for (const Element* fqname : childrenNamed(hal, "fqname")) {
        const std::string text = trimmed(fqname->text);
        // The first slash divides the entry, and both sides need text. Only the interface side is
        // held to identifier characters. With the package test.pkg, IFoo/default is recorded as
        // test.pkg.IFoo/default.
        const size_t slash = text.find('/');
        if (slash == std::string::npos || slash == 0 || slash + 1 == text.size() ||
            !isIdentifier(text.substr(0, slash))) {
            return failAt(*fqname, "an AIDL <fqname> that is not IName/instance", error);
        }
        declared->insert(package + "." + text);
    }
    // The longer form of the same declaration: IFoo with the instances default and other gives two
    // entries. Both forms fill one set, so an instance declared twice is recorded once.
    for (const Element* interface : childrenNamed(hal, "interface")) {
        std::string name;
        if (!onlyText(*interface, "name", &name, error)) return false;
        if (!isIdentifier(name))
            return failAt(*interface, "an interface name of other characters", error);
        const std::vector<const Element*> instances = childrenNamed(*interface, "instance");
        if (instances.empty())
            return failAt(*interface, "an <interface> without <instance>", error);
        for (const Element* instance : instances) {
            const std::string text = trimmed(instance->text);
            if (text.empty()) return failAt(*instance, "an empty <instance>", error);
            declared->insert(package + "." + name + "/" + text);
        }
    }
    return true;
}

// The manifest's file as the variable names it; false with the reason while it cannot be read.
// Read on every use: registrations and declarations are rare, and tests change the file.
bool loadManifest(const char* path, std::set<std::string>* declared, std::string* error) {
    // Binary mode keeps the bytes as they are. From here on error is written without a null test,
    // so callers have to pass a string.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "the device manifest " + std::string(path) + " cannot be opened";
        return false;
    }
    std::ostringstream text;
    // An empty file sets the fail state of text, not of file. It goes on to the parser as empty
    // text and is refused there for having no root element.
    text << file.rdbuf();
    if (file.bad()) {
        *error = "the device manifest " + std::string(path) + " cannot be read";
        return false;
    }
    // Kept apart from *error so that the path can be put in front of the parser's line and reason.
    std::string why;
    if (!parseVintfManifest(text.str(), declared, &why)) {
        *error = "the device manifest " + std::string(path) + " is refused: " + why;
        return false;
    }
    return true;
}

// Unset and empty both give null, which means the check is off. The pointer belongs to the
// environment, so use it before the variable can change.
const char* manifestPath() {
    const char* path = std::getenv(kManifestVariable);
    return path != nullptr && *path != '\0' ? path : nullptr;
}

// The entry that would declare instance, for the refusal's message.
std::string entryFor(const std::string& instance) {
    const size_t slash = instance.find('/');
    // Searching back from the slash ignores dots in the instance: for a.b.IFoo/x.y the slash is at
    // 8 and the dot at 3, giving the package a.b and the fqname IFoo/x.y.
    const size_t dot = instance.rfind('.', slash);
    if (slash == std::string::npos || dot == std::string::npos) return "an entry for it";
    return "<hal format=\"aidl\"><name>" + instance.substr(0, dot) + "</name><fqname>" +
           instance.substr(dot + 1) + "</fqname></hal>";
}

}  // namespace

bool parseVintfManifest(const std::string& text, std::set<std::string>* declared,
                        std::string* error) {
    std::unique_ptr<Element> root = XmlReader(text).read(error);
    if (root == nullptr) return false;
    if (root->name != "manifest") return failAt(*root, "the root element is not <manifest>", error);
    // Filled apart from the caller's set and swapped in only after every entry has passed, so a
    // refused manifest leaves *declared as it was. Success replaces the old contents and does not
    // add to them.
    std::set<std::string> found;
    for (const Element* hal : childrenNamed(*root, "hal")) {
        auto format = hal->attributes.find("format");
        // An entry without a format is skipped as well, and nothing inside a skipped one is
        // checked beyond its XML.
        if (format == hal->attributes.end() || format->second != "aidl") continue;  // HIDL
        if (!readAidlHal(*hal, &found, error)) return false;
    }
    declared->swap(found);
    return true;
}

bool manifestAllows(const AIBinder* binder, const char* instance, std::string* why) {
    const char* path = manifestPath();
    // Decided before the file is opened, so a broken manifest does not stop binders that need no
    // declaration.
    if (path == nullptr || !isVintfStable(binder)) return true;
    std::set<std::string> declared;
    if (!loadManifest(path, &declared, why)) return false;
    // A std::string cannot be built from a null pointer, so null is replaced before the lookup.
    const std::string name = instance != nullptr ? instance : "";
    if (declared.count(name) != 0) return true;
    *why = "a VINTF-stable binder registers only under an instance the device manifest " +
           std::string(path) + " declares; it lacks " + entryFor(name);
    return false;
}

std::optional<bool> manifestDeclares(const char* instance) {
    const char* path = manifestPath();
    if (path == nullptr) return std::nullopt;
    std::set<std::string> declared;
    std::string why;
    // False rather than nullopt: the check is on, and a caller must not take a broken manifest for
    // a check that is off.
    if (!loadManifest(path, &declared, &why)) {
        std::fprintf(stderr, "binder_host: %s\n", why.c_str());
        return false;
    }
    // The null test has to come first, because count would build a std::string from the pointer.
    return instance != nullptr && declared.count(instance) != 0;
}

}  // namespace binder_host
