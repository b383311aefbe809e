#include "rewrite.h"

#include <cctype>
#include <set>
#include <vector>

namespace vnlc {
namespace {

enum class Kind { Space, Preproc, Comment, String, Char, Ident, Number, Punct };

struct Token {
    Kind kind;
    std::string text;
    std::string before;  // text inserted in front of the token
    std::string after;   // text inserted behind the token
};

bool identStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool identChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Reads up to and including the closing quote; an unterminated literal ends
// at the end of its line, as the compiler will report it anyway.
size_t quotedEnd(const std::string &s, size_t i) {
    char q = s[i++];
    while (i < s.size() && s[i] != q && s[i] != '\n') {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        ++i;
    }
    return i < s.size() && s[i] == q ? i + 1 : i;
}

std::vector<Token> tokenize(const std::string &s) {
    std::vector<Token> out;
    bool lineStart = true;
    size_t i = 0;
    while (i < s.size()) {
        size_t j = i;
        Kind kind;
        char c = s[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
            while (j < s.size() && std::isspace(static_cast<unsigned char>(s[j]))) {
                if (s[j] == '\n') lineStart = true;
                ++j;
            }
            out.push_back({Kind::Space, s.substr(i, j - i), {}, {}});
            i = j;
            continue;
        }
        if (c == '#' && lineStart) {
            kind = Kind::Preproc;
            while (j < s.size() && s[j] != '\n') {
                if (s[j] == '\\' && j + 1 < s.size() && s[j + 1] == '\n') ++j;
                ++j;
            }
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            kind = Kind::Comment;
            size_t e = s.find("*/", i + 2);
            j = e == std::string::npos ? s.size() : e + 2;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            kind = Kind::Comment;
            while (j < s.size() && s[j] != '\n') ++j;
        } else if (c == '"' || c == '\'') {
            kind = c == '"' ? Kind::String : Kind::Char;
            j = quotedEnd(s, i);
        } else if (identStart(c)) {
            kind = Kind::Ident;
            while (j < s.size() && identChar(s[j])) ++j;
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            kind = Kind::Number;
            while (j < s.size() && (identChar(s[j]) || s[j] == '.')) ++j;
        } else {
            kind = Kind::Punct;
            j = i + 1;
        }
        lineStart = false;
        out.push_back({kind, s.substr(i, j - i), {}, {}});
        i = j;
    }
    return out;
}

bool significant(const Token &t) {
    return t.kind != Kind::Space && t.kind != Kind::Comment && t.kind != Kind::Preproc;
}

class Rewriter {
  public:
    explicit Rewriter(std::vector<Token> tokens) : toks_(std::move(tokens)) {
        for (size_t i = 0; i < toks_.size(); ++i)
            if (significant(toks_[i])) sig_.push_back(i);
    }

    RewriteResult run(const std::string &origin) {
        RewriteResult r;
        r.records = packRecordTypes();
        r.has_main = renameAndFix();
        r.text = "#line 1 \"" + escaped(origin) + "\"\n";
        for (const Token &t : toks_) r.text += t.before + t.text + t.after;
        return r;
    }

  private:
    Token &at(size_t k) { return toks_[sig_[k]]; }
    bool is(size_t k, const char *text) { return k < sig_.size() && at(k).text == text; }
    bool isIdent(size_t k) { return k < sig_.size() && at(k).kind == Kind::Ident; }

    static std::string escaped(const std::string &s) {
        std::string o;
        for (char c : s) {
            if (c == '"' || c == '\\') o += '\\';
            o += c == '\n' ? ' ' : c;
        }
        return o;
    }

    // `typedef struct { ... } NAME ;` at file scope.
    int packRecordTypes() {
        int found = 0;
        int depth = 0;
        for (size_t k = 0; k < sig_.size(); ++k) {
            const std::string &t = at(k).text;
            if (t == "{")
                ++depth;
            else if (t == "}" && depth > 0)
                --depth;
            if (depth != 0 || t != "typedef" || !is(k + 1, "struct") || !is(k + 2, "{")) continue;
            size_t close = matchingBrace(k + 2);
            if (close == 0 || !isIdent(close + 1) || !is(close + 2, ";")) continue;
            records_.insert(at(close + 1).text);
            at(close + 1).text = kRecordTypePrefix + at(close + 1).text;
            at(k).before += "_Pragma(\"pack(push,2)\") ";
            // 2-byte layout: the size of a record of byte members only is
            // still rounded up to an even number, as misc.dat offsets assume.
            at(k + 1).after += " __attribute__((aligned(2)))";
            at(close + 2).after += " _Pragma(\"pack(pop)\")";
            ++found;
            k = close + 2;
        }
        return found;
    }

    size_t matchingBrace(size_t open) {
        int depth = 0;
        for (size_t k = open; k < sig_.size(); ++k) {
            if (at(k).text == "{")
                ++depth;
            else if (at(k).text == "}" && --depth == 0)
                return k;
        }
        return 0;
    }

    bool recordName(size_t k) { return isIdent(k) && records_.count(at(k).text) != 0; }
    bool statementStart(size_t k) { return k == 0 || is(k - 1, ";") || is(k - 1, "}"); }

    bool renameAndFix() {
        bool hasMain = false;
        bool wantMainBody = false;
        int depth = 0;
        for (size_t k = 0; k < sig_.size(); ++k) {
            Token &t = at(k);
            if (t.text == "{") {
                if (depth == 0 && wantMainBody) {
                    t.after += " vnl_startup ();";
                    wantMainBody = false;
                }
                ++depth;
                continue;
            }
            if (t.text == "}") {
                if (depth > 0) --depth;
                continue;
            }
            if (t.kind != Kind::Ident) continue;
            if (t.text == "long") {
                t.text = "int32_t";
            } else if (depth == 0 && recordName(k) && isIdent(k + 1) && statementStart(k)) {
                t.text = kRecordTypePrefix + t.text;
            } else if (t.text == "foffset" && is(k + 1, "(") && recordName(k + 2) && is(k + 3, ",")) {
                at(k + 2).text = kRecordTypePrefix + at(k + 2).text;
            } else if (depth == 0 && t.text == "main" && is(k + 1, "(") && statementStart(k)) {
                t.before += "int ";
                hasMain = true;
                wantMainBody = true;
            }
        }
        return hasMain;
    }

    std::vector<Token> toks_;
    std::vector<size_t> sig_;
    std::set<std::string> records_;
};

}  // namespace

RewriteResult rewrite(const std::string &source, const std::string &origin) {
    return Rewriter(tokenize(source)).run(origin);
}

}  // namespace vnlc
