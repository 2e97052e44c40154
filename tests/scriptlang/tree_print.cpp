// Test-only printer of a syntax tree as script source.
#include "tree_print.h"

#include <cmath>
#include <cstdio>

namespace tarvok::scriptlang::test {

namespace {

// Turns a syntax tree back into script source by walking it recursively and appending to one
// string. PrintTree is the entry: a Program node goes through Decl and Stmt, and another node is
// printed as an expression. Decl hands its parts to Type, Params, Init and Stmt, and these end in
// Expr for values. Each node kind has a fixed order of kids, with an Empty node in place of many
// optional parts, so kids are indexed without checking their number. A kind that a method does not
// handle leaves a marker such as <?expr> in the text.
class TPrinter {
 public:
  std::string out;

  // Pass top as true only where the surrounding text already delimits the expression, as between
  // commas or after ":="; it drops the outermost parentheses.
  void Expr(const TNode& n, bool top = false);
  void Type(const TNode& n);
  void Stmt(const TNode& n, int ind);
  void Stmts(const TNode& n, int ind, size_t from = 0);
  void Decl(const TNode& n, int ind);
  void Params(const TNode& n);
  void Init(const TNode& n);
  // Starts the new line itself, so it is called before the text it indents. Level 2 gives a line
  // break and four spaces.
  void Indent(int ind) { out += "\n" + std::string(ind * 2, ' '); }
  // Lets a caller skip leading kids: calls and indexing pass 1, because kid 0 is the thing called
  // or indexed.
  void List(const TNode& n, size_t from, const char* sep) {
    for (size_t i = from; i < n.kids.size(); ++i) {
      if (i > from) out += sep;
      Expr(*n.kids[i], true);
    }
  }
};

// Nested unary and binary operations are put in parentheses, so the shape of the tree survives
// without any knowledge of precedence: a + b * c comes out as a + (b * c).
void TPrinter::Expr(const TNode& n, bool top) {
  switch (n.kind) {
    case TNodeKind::IntLit: out += std::to_string(n.ival); break;
    case TNodeKind::FloatLit: {
      char buf[40];
      // Seventeen significant digits are enough to get the same double back when the text is
      // parsed.
      std::snprintf(buf, sizeof buf, "%.17g", n.fval);
      std::string s = buf;
      // The value 3 prints as "3", which would be read back as an integer, so it becomes "3.0".
      // Text with a point or an exponent, such as 1e+20, is left alone.
      if (s.find_first_of(".e") == std::string::npos) s += ".0";
      out += s;
      break;
    }
    case TNodeKind::StrLit: {
      // The loop adds nothing for an empty string, so its quotes are written here.
      if (n.sval.empty()) out += "''";
      // Tells whether a quoted run is open. Printable ASCII goes inside quotes with a quote
      // doubled, and other units follow as #code after the run is closed: a'b and a line feed give
      // 'a''b'#10. A surrogate pair becomes two codes, 😀 being #55357#56832, so the literal is
      // pure ASCII.
      bool open = false;
      for (char16_t c : n.sval) {
        if (c >= 32 && c < 127) {
          if (!open) out += "'";
          open = true;
          if (c == '\'') out += "'";
          out += static_cast<char>(c);
        } else {
          if (open) out += "'";
          open = false;
          out += "#" + std::to_string(static_cast<unsigned>(c));
        }
      }
      if (open) out += "'";
      break;
    }
    case TNodeKind::NilLit: out += "nil"; break;
    case TNodeKind::Name: out += n.name; break;
    case TNodeKind::Member: Expr(*n.kids[0]); out += "." + n.name; break;
    case TNodeKind::Index: Expr(*n.kids[0]); out += "["; List(n, 1, ", "); out += "]"; break;
    case TNodeKind::Call: Expr(*n.kids[0]); out += "("; List(n, 1, ", "); out += ")"; break;
    case TNodeKind::SetCons: out += "["; List(n, 0, ", "); out += "]"; break;
    case TNodeKind::Range: Expr(*n.kids[0]); out += ".."; Expr(*n.kids[1]); break;
    // The parentheses are written even at top level, so a member or index printed after them
    // applies to the address and not to the operand.
    case TNodeKind::AddrOf: out += "(@"; Expr(*n.kids[0]); out += ")"; break;
    // Kid 0 is the value and the others are its width and decimals, as in x:8:2.
    case TNodeKind::WidthArg:
      Expr(*n.kids[0]);
      for (size_t i = 1; i < n.kids.size(); ++i) {
        out += ":";
        Expr(*n.kids[i]);
      }
      break;
    case TNodeKind::Unary:
      if (!top) out += "(";
      out += OpText(n.Op());
      // Word operators such as "not" need the space to stay apart from the operand.
      out += " ";
      Expr(*n.kids[0]);
      if (!top) out += ")";
      break;
    case TNodeKind::Binary:
      if (!top) out += "(";
      Expr(*n.kids[0]);
      out += std::string(" ") + OpText(n.Op()) + " ";
      Expr(*n.kids[1]);
      if (!top) out += ")";
      break;
    default: out += "<?expr>"; break;
  }
}

// The parentheses are written for an empty list too. Each kid is a group of names sharing a mode,
// a type and a default; an Empty type means an untyped parameter, as in "var Buffer".
void TPrinter::Params(const TNode& n) {
  out += "(";
  for (size_t i = 0; i < n.kids.size(); ++i) {
    const TNode& p = *n.kids[i];
    if (i) out += "; ";
    // Indexed by op, which must be 0 to 3 in this order.
    static const char* const modes[] = {"", "const ", "var ", "out "};
    out += modes[p.op];
    for (size_t j = 0; j < p.kids[0]->kids.size(); ++j) out += (j ? ", " : "") + p.kids[0]->kids[j]->name;
    if (p.kids[1]->kind != TNodeKind::Empty) {
      out += ": ";
      Type(*p.kids[1]);
    }
    if (p.kids[2]->kind != TNodeKind::Empty) {
      out += " = ";
      Expr(*p.kids[2], true);
    }
  }
  out += ")";
}

void TPrinter::Type(const TNode& n) {
  switch (n.kind) {
    case TNodeKind::TypeName: out += n.name; break;
    case TNodeKind::EnumType:
      out += "(";
      for (size_t i = 0; i < n.kids.size(); ++i) out += (i ? ", " : "") + n.kids[i]->name;
      out += ")";
      break;
    case TNodeKind::SubrangeType: Expr(*n.kids[0], true); out += ".."; Expr(*n.kids[1], true); break;
    case TNodeKind::SetType: out += "set of "; Type(*n.kids[0]); break;
    case TNodeKind::RecordType:
      out += "record ";
      // Each kid is a field group, with the names in kid 0 and their type in kid 1; the last group
      // also gets a semicolon, as in "record X, Y: integer; end".
      for (const auto& f : n.kids) {
        for (size_t j = 0; j < f->kids[0]->kids.size(); ++j) out += (j ? ", " : "") + f->kids[0]->kids[j]->name;
        out += ": ";
        Type(*f->kids[1]);
        out += "; ";
      }
      out += "end";
      break;
    case TNodeKind::ArrayType:
      out += "array";
      // The last kid is the element type and those before it are index types, so three kids give
      // "array[A, B] of C" and a single one "array of C".
      if (n.kids.size() > 1) {
        out += "[";
        for (size_t i = 0; i + 1 < n.kids.size(); ++i) {
          if (i) out += ", ";
          Type(*n.kids[i]);
        }
        out += "]";
      }
      out += " of ";
      Type(*n.kids.back());
      break;
    // As the element type of an array this completes "array of const".
    case TNodeKind::ConstArrayOf: out += "const"; break;
    case TNodeKind::ProcType:
      // A nonzero op marks a function, and only then is kid 1 printed as the result type.
      out += n.op ? "function" : "procedure";
      Params(*n.kids[0]);
      if (n.op) {
        out += ": ";
        Type(*n.kids[1]);
      }
      if (n.flag) out += " of object";
      break;
    default: out += "<?type>"; break;
  }
}

// Calls itself for nested constants. List elements are separated by commas, as in (1, 2), but
// record fields carry their names and use semicolons, as in (X: 1; Y: 2).
void TPrinter::Init(const TNode& n) {
  if (n.kind == TNodeKind::ConstList) {
    out += "(";
    for (size_t i = 0; i < n.kids.size(); ++i) {
      if (i) out += ", ";
      Init(*n.kids[i]);
    }
    out += ")";
  } else if (n.kind == TNodeKind::ConstRecord) {
    out += "(";
    for (size_t i = 0; i < n.kids.size(); ++i) {
      if (i) out += "; ";
      out += n.kids[i]->name + ": ";
      Init(*n.kids[i]->kids[0]);
    }
    out += ")";
  } else {
    Expr(n, true);
  }
}

// Writes a semicolon after the last statement as well; an Empty statement prints as the semicolon
// alone.
void TPrinter::Stmts(const TNode& n, int ind, size_t from) {
  for (size_t i = from; i < n.kids.size(); ++i) {
    Indent(ind);
    Stmt(*n.kids[i], ind);
    out += ";";
  }
}

// Writes neither the leading indent nor the closing semicolon; both belong to the caller. That is
// what lets a statement stand before "else", where a semicolon would end the if.
void TPrinter::Stmt(const TNode& n, int ind) {
  switch (n.kind) {
    case TNodeKind::Empty: break;
    case TNodeKind::Compound:
      out += "begin";
      Stmts(n, ind + 1);
      Indent(ind);
      out += "end";
      break;
    case TNodeKind::Assign: Expr(*n.kids[0], true); out += " := "; Expr(*n.kids[1], true); break;
    case TNodeKind::ExprStmt: Expr(*n.kids[0], true); break;
    case TNodeKind::If:
      out += "if ";
      Expr(*n.kids[0], true);
      out += " then ";
      Stmt(*n.kids[1], ind + 1);
      if (n.kids[2]->kind != TNodeKind::Empty) {
        out += " else ";
        Stmt(*n.kids[2], ind + 1);
      }
      break;
    case TNodeKind::While: out += "while "; Expr(*n.kids[0], true); out += " do "; Stmt(*n.kids[1], ind + 1); break;
    case TNodeKind::Repeat:
      out += "repeat";
      // The body is kid 1 and the condition kid 0, the reverse of the order in which they are
      // printed.
      Stmts(*n.kids[1], ind + 1);
      Indent(ind);
      out += "until ";
      Expr(*n.kids[0], true);
      break;
    case TNodeKind::For:
      out += "for " + n.kids[0]->name + " := ";
      Expr(*n.kids[1], true);
      out += n.op ? " downto " : " to ";
      Expr(*n.kids[2], true);
      out += " do ";
      Stmt(*n.kids[3], ind + 1);
      break;
    case TNodeKind::Case:
      out += "case ";
      Expr(*n.kids[0], true);
      out += " of";
      // Kid 0 is the selector and the last kid the else part, so with four kids the arms are 1 and
      // 2. An arm has its labels in kid 0 and its statement in kid 1.
      for (size_t i = 1; i + 1 < n.kids.size(); ++i) {
        Indent(ind + 1);
        List(*n.kids[i]->kids[0], 0, ", ");
        out += ": ";
        Stmt(*n.kids[i]->kids[1], ind + 2);
        out += ";";
      }
      if (n.kids.back()->kind != TNodeKind::Empty) {
        Indent(ind);
        out += "else";
        Stmts(*n.kids.back(), ind + 1);
      }
      Indent(ind);
      out += "end";
      break;
    case TNodeKind::TryFinally:
      out += "try";
      Stmts(*n.kids[0], ind + 1);
      Indent(ind);
      out += "finally";
      Stmts(*n.kids[1], ind + 1);
      Indent(ind);
      out += "end";
      break;
    case TNodeKind::TryExcept:
      out += "try";
      Stmts(*n.kids[0], ind + 1);
      Indent(ind);
      out += "except";
      // The kids between the protected block and the else part are either "on" handlers or an
      // ExceptBody, which holds the plain statements of an except block without "on".
      for (size_t i = 1; i + 1 < n.kids.size(); ++i) {
        const TNode& h = *n.kids[i];
        if (h.kind == TNodeKind::ExceptBody) {
          Stmts(h, ind + 1);
          continue;
        }
        Indent(ind + 1);
        out += "on ";
        // The variable is optional: "on E: Exception do" or just "on Exception do".
        if (!h.name.empty()) out += h.name + ": ";
        out += h.kids[0]->name + " do ";
        Stmt(*h.kids[1], ind + 2);
        out += ";";
      }
      if (n.kids.back()->kind != TNodeKind::Empty) {
        Indent(ind);
        out += "else";
        Stmts(*n.kids.back(), ind + 1);
      }
      Indent(ind);
      out += "end";
      break;
    case TNodeKind::Raise:
      out += "raise";
      // Without a kid this is the bare "raise" that passes on the exception being handled.
      if (!n.kids.empty()) {
        out += " ";
        Expr(*n.kids[0], true);
      }
      break;
    default: out += "<?stmt>"; break;
  }
}

// Each declaration starts on a line of its own and repeats its keyword, so neighbouring constants,
// types or variables are not gathered into one section.
void TPrinter::Decl(const TNode& n, int ind) {
  Indent(ind);
  switch (n.kind) {
    case TNodeKind::ConstDecl:
      out += "const " + n.name;
      if (n.kids[0]->kind != TNodeKind::Empty) {
        out += ": ";
        Type(*n.kids[0]);
      }
      out += " = ";
      Init(*n.kids[1]);
      out += ";";
      break;
    case TNodeKind::TypeDecl: out += "type " + n.name + " = "; Type(*n.kids[0]); out += ";"; break;
    case TNodeKind::VarDecl:
      out += "var ";
      for (size_t j = 0; j < n.kids[0]->kids.size(); ++j) out += (j ? ", " : "") + n.kids[0]->kids[j]->name;
      out += ": ";
      Type(*n.kids[1]);
      if (n.kids[2]->kind != TNodeKind::Empty) {
        out += " = ";
        Init(*n.kids[2]);
      }
      out += ";";
      break;
    case TNodeKind::Routine:
      out += (n.op ? "function " : "procedure ") + n.name;
      Params(*n.kids[0]);
      if (n.op) {
        out += ": ";
        Type(*n.kids[1]);
      }
      out += ";";
      // A forward declaration ends after its heading; leaving here keeps locals and body from
      // being printed.
      if (n.flag) {
        out += " forward;";
        break;
      }
      // Kids 0 and 1 are parameters and result type, the last is the body and those between are
      // local declarations: of five kids, 2 and 3 are locals. Nested routines come back through
      // Decl one level deeper.
      for (size_t i = 2; i + 1 < n.kids.size(); ++i) Decl(*n.kids[i], ind + 1);
      Indent(ind);
      Stmt(*n.kids.back(), ind);
      out += ";";
      break;
    default: out += "<?decl>"; break;
  }
}

}  // namespace

std::string PrintTree(const TNode& iNode) {
  TPrinter p;
  if (iNode.kind != TNodeKind::Program) {
    p.Expr(iNode, true);
    return p.out;
  }
  // A program without a name gets no heading, so its text begins with the line break of the first
  // Indent.
  if (!iNode.name.empty()) p.out += "program " + iNode.name + ";";
  // The last kid is the main block, so the loop stops before it and Stmt prints it, followed by
  // the final period.
  for (size_t i = 0; i + 1 < iNode.kids.size(); ++i) p.Decl(*iNode.kids[i], 0);
  p.Indent(0);
  p.Stmt(*iNode.kids.back(), 0);
  p.out += ".\n";
  return p.out;
}

}  // namespace tarvok::scriptlang::test
