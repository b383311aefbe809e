// menu.cpp - the menu tree built from the procedures' menu paths, written
// as nested execmenuitem arrays.
#include "vnl.h"

#include <cstdio>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct MenuItem {
    std::string label;
    const ProcDecl *procedure = nullptr;  // the one whose path made the item
    MenuItem *children = nullptr;         // front first
    MenuItem *sibling = nullptr;
    std::unordered_map<std::string, MenuItem *> bylabel;  // children by label
};

// All items of one run; they live while the menus are written.
class MenuTree {
  public:
    MenuItem root;

    void add(const ProcDecl *procedure) {
        const std::string &path = procedure->menupath;
        std::vector<std::string> parts = components(path);
        if (parts.size() > MAXMENUDEPTH) error("Menu tree too deep: '%s'", path.c_str());
        MenuItem *current = &root;
        for (size_t level = 0; level < parts.size(); level++) {
            auto found = current->bylabel.find(parts[level]);
            if (found == current->bylabel.end()) {
                if (current->bylabel.size() == MAXMENUITEMS) toomanyitems(parts, level);
                for (; level < parts.size(); level++) current = newchild(current, parts[level], procedure);
                return;
            }
            current = found->second;
            if (level + 1 == parts.size()) duplicate(procedure, *current, parts.size());
        }
    }

  private:
    // A deque, because emplace_back leaves earlier elements in place and the tree links them by
    // raw pointer.
    std::deque<MenuItem> items_;

    // The path of p ends at an item that another procedure's path made: the
    // same path, or a longer one that makes the item a submenu.
    [[noreturn]] static void duplicate(const ProcDecl *p, const MenuItem &item, size_t depth) {
        const ProcDecl *other = item.procedure;
        reportat(p->pathline, p->pathcolumn);
        if (components(other->menupath).size() == depth)
            notenextat(other->pathline, other->pathcolumn,
                       "procedure '%s' on line %ld has the same menu path", other->name,
                       static_cast<long>(other->pathline));
        else
            notenextat(other->pathline, other->pathcolumn,
                       "procedure '%s' on line %ld has the menu path \"%s\", which makes '%s' a submenu",
                       other->name, static_cast<long>(other->pathline), other->menupath.c_str(),
                       item.label.c_str());
        error("Duplicate menu option '%s'", p->name);
    }

    // A menu box shows its items one per row between its frame lines.
    [[noreturn]] static void toomanyitems(const std::vector<std::string> &parts, size_t level) {
        if (level == 0) error("Too many items in the top menu");
        std::string menu = parts[0];
        for (size_t i = 1; i < level; i++) menu += "!" + parts[i];
        error("Too many items in menu '%s'", menu.c_str());
    }

    // Empty parts are dropped: "File!!Open" gives File and Open.
    static std::vector<std::string> components(const std::string &path) {
        std::vector<std::string> parts;
        size_t start = 0;
        while (start <= path.size()) {
            size_t end = path.find('!', start);
            if (end == std::string::npos) end = path.size();
            if (end > start) parts.push_back(path.substr(start, end - start));
            // One part over the limit is enough for add to refuse the path.
            if (parts.size() > MAXMENUDEPTH) break;
            start = end + 1;
        }
        return parts;
    }

    MenuItem *newchild(MenuItem *parent, const std::string &label, const ProcDecl *procedure) {
        MenuItem &item = items_.emplace_back();
        item.label = label;
        item.procedure = procedure;
        item.sibling = parent->children;
        parent->children = &item;
        parent->bylabel.emplace(label, &item);
        return &item;
    }
};

// Child 3 of "menu" is "menu03", and its child 0 is "menu0300".
std::string subname(const std::string &name, int number) {
    char digits[16];
    snprintf(digits, sizeof digits, "%02d", number);
    return name + digits;
}

void emitmenu(const MenuItem &item, const std::string &name) {
    int number = 0;
    for (const MenuItem *c = item.children; c; c = c->sibling, number++)
        if (c->children) emitmenu(*c, subname(name, number));

    emitline("execmenuitem %s[] =", name.c_str());
    emitline("{");
    indent = 1;
    number = 0;
    for (const MenuItem *c = item.children; c; c = c->sibling, number++) {
        if (c->children)
            emitline("\"%s\",%s,0,", c->label.c_str(), subname(name, number).c_str());
        else
            emitline("\"%s\",0,%s,", c->label.c_str(), c->procedure->name);
    }
    emitline("0");
    indent = 0;
    emitline("};");
    newline();
}

}  // namespace

void emitmenus(void) {
    MenuTree tree;
    for (const ProcDecl *p = proclist; p; p = p->next)
        if (p->hasmenupath) tree.add(p);
    emitmenu(tree.root, "menu");
}
