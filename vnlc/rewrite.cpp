/*
 * Adapts generated C text for the compiler by editing single tokens, without a full parse. The
 * text is cut into tokens, three passes mark insertions and replace words, and the tokens are
 * joined again, so what no pass touches comes out unchanged. The first pass gives locals a start
 * value and converts constants, the second packs and renames the record types, the third renames
 * their uses and adjusts main. The order matters: the first pass looks record types up by their
 * original names, and the third needs the set of names the second collects.
 */
#include "rewrite.h"

#include "cconstant.h"

#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace vnlc {
namespace {

// Punct is always a single character, so "==" arrives as two tokens; plainassignment and
// constanttokens put such pairs together where it matters.
enum class Kind { Space, Preproc, Comment, String, Char, Ident, Number, Punct };

// Insertions are kept beside the text, so the passes can add to a token without moving others and
// stored indexes stay valid.
struct Token {
    Kind kind;
    std::string text;
    std::string before;  // text inserted in front of the token
    std::string after;   // text inserted behind the token
};

bool identstart(char c) {
    // The cast is needed because isalpha is undefined for a negative char, which bytes above 127
    // may be.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool identchar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Reads up to and including the closing quote; an unterminated literal ends
// at the end of its line, as the compiler will report it anyway.
size_t quotedend(const std::string &s, size_t i) {
    char q = s[i++];
    while (i < s.size() && s[i] != q && s[i] != '\n') {
        // Steps over the escaped character, so \" does not end a string.
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        ++i;
    }
    return i < s.size() && s[i] == q ? i + 1 : i;
}

// The texts of the tokens joined together give s again, spaces and comments included;
// Rewriter::run builds its result on that.
std::vector<Token> tokenize(const std::string &s) {
    std::vector<Token> out;
    // True while only white space has been seen on the current line; only then does a '#' open a
    // directive.
    bool linestart = true;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = i;
        Kind kind;
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            while (j < s.size() && std::isspace(static_cast<unsigned char>(s[j]))) {
                if (s[j] == '\n') linestart = true;
                ++j;
            }
            out.push_back({Kind::Space, s.substr(i, j - i), {}, {}});
            i = j;
            continue;
        }
        if (c == '#' && linestart) {
            kind = Kind::Preproc;
            while (j < s.size() && s[j] != '\n') {
                // A backslash before the line feed continues the directive on the next line. The
                // final line feed stays outside the token, and the Space token that takes it sets
                // linestart again.
                if (s[j] == '\\' && j + 1 < s.size() && s[j + 1] == '\n') ++j;
                ++j;
            }
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            kind = Kind::Comment;
            size_t e = s.find("*/", i + 2);
            // An unterminated comment takes the rest of the text.
            j = e == std::string::npos ? s.size() : e + 2;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            kind = Kind::Comment;
            while (j < s.size() && s[j] != '\n') ++j;
        } else if (c == '"' || c == '\'') {
            kind = c == '"' ? Kind::String : Kind::Char;
            j = quotedend(s, i);
        } else if (identstart(c)) {
            kind = Kind::Ident;
            while (j < s.size() && identchar(s[j])) ++j;
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            // Takes suffixes, hex digits and points along, so 0x1F and 2.50 are one token each. A
            // point opens a number only before a digit; in r.f it stays punctuation, which
            // assignedtype looks for.
            kind = Kind::Number;
            while (j < s.size() && (identchar(s[j]) || s[j] == '.')) ++j;
        } else {
            kind = Kind::Punct;
            j = i + 1;
        }
        linestart = false;
        out.push_back({kind, s.substr(i, j - i), {}, {}});
        i = j;
    }
    return out;
}

bool significant(const Token &t) {
    return t.kind != Kind::Space && t.kind != Kind::Comment && t.kind != Kind::Preproc;
}

// Works on two levels: toks_ holds every token, sig_ the indexes of the significant ones. A
// position k counts in sig_, so the patterns match across spaces, comments and directives. No
// token is added or removed after construction, which keeps sig_ valid.
class Rewriter {
  public:
    explicit Rewriter(std::vector<Token> tokens) : toks_(std::move(tokens)) {
        for (size_t i = 0; i < toks_.size(); ++i)
            if (significant(toks_[i])) sig_.push_back(i);
    }

    RewriteResult run(const std::string &origin) {
        RewriteResult r;
        initializeandconvert();
        r.records = packrecordtypes();
        r.has_main = renameandfix();
        r.text = "#line 1 \"" + escaped(origin) + "\"\n";
        for (const Token &t : toks_) r.text += t.before + t.text + t.after;
        return r;
    }

  private:
    // Does not check k, so callers must. is() and isident() do check, and a k - 1 that wraps below
    // zero simply gives false there.
    Token &at(size_t k) { return toks_[sig_[k]]; }
    bool is(size_t k, const char *text) { return k < sig_.size() && at(k).text == text; }
    bool isident(size_t k) { return k < sig_.size() && at(k).kind == Kind::Ident; }

    static std::string escaped(const std::string &s) {
        std::string o;
        for (char c : s) {
            if (c == '"' || c == '\\') o += '\\';
            // A line feed would end the #line directive in the middle of the name.
            o += c == '\n' ? ' ' : c;
        }
        return o;
    }

    // `typedef struct { ... } NAME ;` at file scope.
    int packrecordtypes() {
        int found = 0;
        int depth = 0;
        for (size_t k = 0; k < sig_.size(); ++k) {
            const std::string &t = at(k).text;
            if (t == "{")
                ++depth;
            else if (t == "}" && depth > 0)
                --depth;
            if (depth != 0 || t != "typedef" || !is(k + 1, "struct") || !is(k + 2, "{")) continue;
            size_t close = matchingbrace(k + 2);
            if (close == 0 || !isident(close + 1) || !is(close + 2, ";")) continue;
            // Must come before the next line overwrites the name: records_ holds names without the
            // prefix, as the rest of the text still uses them.
            records_.insert(at(close + 1).text);
            at(close + 1).text = RECORDTYPEPREFIX + at(close + 1).text;
            at(k).before += "_Pragma(\"pack(push,2)\") ";
            // 2-byte layout: the size of a record of byte members only is
            // still rounded up to an even number, as misc.dat offsets assume.
            at(k + 1).after += " __attribute__((aligned(2)))";
            at(close + 2).after += " _Pragma(\"pack(pop)\")";
            ++found;
            // Goes on behind the whole declaration; its braces are skipped as a pair, so depth
            // stays 0.
            k = close + 2;
        }
        return found;
    }

    // Returns 0 when the brace is never closed; a real match cannot be 0, as the opening brace
    // stands before it.
    size_t matchingbrace(size_t open) {
        int depth = 0;
        for (size_t k = open; k < sig_.size(); ++k) {
            if (at(k).text == "{")
                ++depth;
            else if (at(k).text == "}" && --depth == 0)
                return k;
        }
        return 0;
    }

    bool recordname(size_t k) { return isident(k) && records_.count(at(k).text) != 0; }
    bool statementstart(size_t k) { return k == 0 || is(k - 1, ";") || is(k - 1, "}"); }

    // Puts the prefix on uses of the packed types and returns whether a main without a return type
    // was found at file scope.
    bool renameandfix() {
        bool hasmain = false;
        bool wantmainbody = false;
        int depth = 0;
        for (size_t k = 0; k < sig_.size(); ++k) {
            Token &t = at(k);
            if (t.text == "{") {
                if (depth == 0 && wantmainbody) {
                    // The first brace at file scope after main opens its body, so the startup call
                    // runs before anything else in it.
                    t.after += " vnl_startup ();";
                    wantmainbody = false;
                }
                ++depth;
                continue;
            }
            if (t.text == "}") {
                if (depth > 0) --depth;
                continue;
            }
            if (t.kind != Kind::Ident) continue;
            // On 64-bit Linux long has 64 bits; int32_t gives 32 on every platform.
            if (t.text == "long") {
                t.text = "int32_t";
            } else if (depth == 0 && recordname(k) && isident(k + 1) && statementstart(k)) {
                t.text = RECORDTYPEPREFIX + t.text;
            } else if (t.text == "foffset" && is(k + 1, "(") && recordname(k + 2) && is(k + 3, ",")) {
                at(k + 2).text = RECORDTYPEPREFIX + at(k + 2).text;
            } else if (depth == 0 && t.text == "main" && is(k + 1, "(") && statementstart(k)) {
                // Only a main with no type in front passes statementstart, so "int" is not written
                // twice.
                t.before += "int ";
                hasmain = true;
                wantmainbody = true;
            }
        }
        return hasmain;
    }

    // ------------------------------------------------------------------
    // Locals and constants. A local starts with the value a global starts
    // with (zero), and a constant assigned to an integer narrower than 32
    // bits that does not fit it is converted explicitly, to the value the
    // implicit conversion gives (a decimal is cut to a whole number first,
    // as at run time): the compiler then has nothing to warn about.

    struct Declaration {
        std::string type;  // the type's words, e.g. "unsigned short"
        std::string name;
        bool array = false;
        bool empty = false;  // an array of 0 elements
        // Position in sig_, not in toks_.
        size_t semicolon = 0;
    };

    static bool typeword(const std::string &t) {
        static const std::set<std::string> words{"signed", "unsigned", "char",   "short",
                                                 "long",   "int",      "double", "int32_t"};
        return words.count(t) != 0;
    }

    // `TYPE name;` or `TYPE name[N];` from significant token k.
    std::optional<Declaration> declarationat(size_t k) {
        Declaration d;
        while (isident(k) && typeword(at(k).text)) d.type += (d.type.empty() ? "" : " ") + at(k++).text;
        if (d.type.empty() || !isident(k)) return std::nullopt;
        d.name = at(k++).text;
        if (is(k, "[") && k + 2 < sig_.size() && at(k + 1).kind == Kind::Number && is(k + 2, "]")) {
            d.array = true;
            d.empty = at(k + 1).text == "0";
            k += 3;
        }
        if (!is(k, ";")) return std::nullopt;
        d.semicolon = k;
        return d;
    }

    void initializeandconvert() {
        int depth = 0;
        for (size_t k = 0; k < sig_.size(); ++k) {
            if (depth == 0) k = filescopedeclaration(k);
            if (k >= sig_.size()) break;
            const std::string &t = at(k).text;
            if (t == "{") {
                // A brace at file scope behind ")" opens a function body. localdeclarations
                // returns the first token after the declarations and the loop adds 1, hence the -
                // 1; without declarations k stays on the brace.
                if (depth++ == 0 && k > 0 && is(k - 1, ")")) k = localdeclarations(k + 1) - 1;
            } else if (t == "}") {
                if (depth > 0) --depth;
            } else if (depth > 0 && t == "=" && plainassignment(k)) {
                convertconstant(k);
            }
        }
    }

    // Records the types of globals, record variables and record members;
    // returns the token from which the walk goes on.
    size_t filescopedeclaration(size_t k) {
        if (is(k, "typedef") && is(k + 1, "struct") && is(k + 2, "{")) {
            size_t close = matchingbrace(k + 2);
            if (close == 0 || !isident(close + 1)) return k;
            auto &members = members_[at(close + 1).text];
            for (size_t m = k + 3; m < close;) {
                std::optional<Declaration> d = declarationat(m);
                // The first member of another form ends the list. Later members stay unknown, and
                // assignments to them are left as they are.
                if (!d) break;
                members[d->name] = d->type;
                m = d->semicolon + 1;
            }
            return close + 1;
        }
        if (isident(k) && members_.count(at(k).text) && isident(k + 1) && is(k + 2, ";")) {
            recordVariables_[at(k + 1).text] = at(k).text;
            return k + 2;
        }
        if (std::optional<Declaration> d = declarationat(k)) {
            globals_[d->name] = d->type;
            return d->semicolon;
        }
        return k;
    }

    // The declarations at the start of a function body get an initial value;
    // returns the first token after them.
    size_t localdeclarations(size_t k) {
        // The names belong to one function; without this, a local of the previous one would hide a
        // global here.
        locals_.clear();
        while (std::optional<Declaration> d = declarationat(k)) {
            locals_[d->name] = d->type;
            if (!d->array)
                at(d->semicolon).before += " = 0";
            else if (!d->empty)
                at(d->semicolon).before += " = {0}";
            k = d->semicolon + 1;
        }
        return k;
    }

    // "=" on its own, not part of ==, !=, <= or >=.
    bool plainassignment(size_t k) {
        size_t raw = sig_[k];
        if (raw > 0 && toks_[raw - 1].kind == Kind::Punct) {
            const std::string &p = toks_[raw - 1].text;
            if (p == "=" || p == "!" || p == "<" || p == ">") return false;
        }
        return !(raw + 1 < toks_.size() && toks_[raw + 1].text == "=");
    }

    // The type of the assigned variable or member before the "=" at k, when
    // the assignment is a statement of its own.
    std::string assignedtype(size_t k) {
        // Tokens that can stand before a statement; ")" covers if (c) x = 5; and ":" a label.
        // Behind anything else the name is part of a larger expression and gets no type.
        static const std::set<std::string> before{";", "{", "}", ")", ":", "else", "do"};
        if (k < 2 || !isident(k - 1)) return {};
        if (k >= 4 && is(k - 2, ".") && isident(k - 3)) {
            if (!before.count(at(k - 4).text)) return {};
            auto record = recordVariables_.find(at(k - 3).text);
            if (record == recordVariables_.end()) return {};
            // recordVariables_ holds only types already present in members_, so the [] adds no
            // entry.
            auto &members = members_[record->second];
            auto m = members.find(at(k - 1).text);
            return m == members.end() ? std::string() : m->second;
        }
        if (!before.count(at(k - 2).text)) return {};
        // Locals are searched first, as a local hides a global of the same name.
        auto local = locals_.find(at(k - 1).text);
        if (local != locals_.end()) return local->second;
        auto global = globals_.find(at(k - 1).text);
        return global == globals_.end() ? std::string() : global->second;
    }

    // The right side of the assignment at k as C operators and constants, or
    // nothing when it holds anything else; `last` is its last token.
    std::optional<std::vector<std::string>> constanttokens(size_t k, size_t &last) {
        static const std::set<std::string> pairs{"==", "!=", "<=", ">=", "&&", "||"};
        std::vector<std::string> out;
        for (size_t j = k + 1; j < sig_.size() && !is(j, ";"); ++j) {
            const Token &t = at(j);
            if (t.kind != Kind::Number && t.kind != Kind::Punct) return std::nullopt;
            std::string text = t.text;
            // Joins two characters only when they are neighbours in the full token list, so "<="
            // becomes one operator and "< =" does not.
            if (t.kind == Kind::Punct && j + 1 < sig_.size() && sig_[j + 1] == sig_[j] + 1 &&
                pairs.count(text + at(j + 1).text))
                text += at(++j).text;
            out.push_back(text);
            last = j;
        }
        return out;
    }

    // An unsigned short set to 70000 becomes (unsigned short)(70000), which is 70000 - 65536 =
    // 4464. A short set to 40000.7 becomes (short)(int32_t)(40000.7), cut to 40000 and then -25536
    // with gcc. Types outside the table and right sides that are not constant stay as written.
    void convertconstant(size_t k) {
        static const std::map<std::string, std::pair<long, long>> ranges{
            {"signed char", {-128, 127}}, {"short", {-32768, 32767}}, {"unsigned short", {0, 65535}}};
        std::string type = assignedtype(k);
        auto range = ranges.find(type);
        if (range == ranges.end()) return;
        size_t last = 0;
        std::optional<std::vector<std::string>> tokens = constanttokens(k, last);
        if (!tokens) return;
        std::optional<CConstant> value = evaluateconstant(*tokens);
        if (!value) return;
        // The range test uses the whole number, so 32767.9 still fits a short and gets no cast.
        double whole = value->isdouble ? std::trunc(value->d) : static_cast<double>(value->i);
        auto [low, high] = range->second;
        if (whole >= low && whole <= high) return;
        std::string cast = "(" + type + ")(";
        if (value->isdouble) {
            // Beyond 32 bits a decimal has no whole value to convert.
            if (!(whole >= -2147483648.0 && whole <= 2147483647.0)) return;
            cast += "int32_t)(";
        }
        at(k + 1).before += cast;
        at(last).after += ")";
    }

    // These maps fill while the first pass walks through the text, so a declaration counts only
    // for the code after it.
    std::map<std::string, std::map<std::string, std::string>> members_;  // record type -> member -> type
    std::map<std::string, std::string> recordVariables_;                 // variable -> record type
    std::map<std::string, std::string> globals_;
    std::map<std::string, std::string> locals_;

    std::vector<Token> toks_;
    std::vector<size_t> sig_;
    std::set<std::string> records_;
};

}  // namespace

RewriteResult rewrite(const std::string &source, const std::string &origin) {
    return Rewriter(tokenize(source)).run(origin);
}

}  // namespace vnlc
