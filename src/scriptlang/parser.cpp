// The recursive-descent parser of the script language.
#include "scriptlang/parser.h"

#include <deque>

namespace tarvok::scriptlang {

namespace {

// Thrown to leave a construct after its error was reported; caught where parsing resumes.
struct TSyntaxError {};
// Thrown when parsing cannot go on at all (too many errors, nesting beyond the limit).
struct TParseFatal {};

// A copy of an expression's tree (the target of "x += y"; such trees are shallow).
TNodePtr CloneTree(const TNode& iNode) {
  auto c = std::make_unique<TNode>(iNode.kind, iNode.pos);
  c->op = iNode.op;
  c->flag = iNode.flag;
  c->name = iNode.name;
  c->ival = iNode.ival;
  c->fval = iNode.fval;
  c->sval = iNode.sval;
  // Kids are dereferenced without a test, so a tree must hold no null kid. The parser keeps to
  // this by putting an Empty node wherever an optional part is absent.
  for (const auto& k : iNode.kids) c->Add(CloneTree(*k));
  return c;
}

// Turns the token stream of the preprocessor into a tree, one method per construct. A method that
// meets an error reports it and throws TSyntaxError; the loops over declarations and statements
// catch it, skip ahead with Sync and go on, so one run can report several errors. TParseFatal is a
// separate type, so those handlers let it pass up to the functions that created the parser.
class TParser {
 public:
  // Both arguments are kept by reference and have to outlive the parser.
  TParser(TPreprocessor& iPre, TMessageList& ioMessages) : fPre(iPre), fMessages(ioMessages) {}

  TNodePtr Program();
  TNodePtr RoutineDeclarationOnly();
  TNodePtr TypeOnly();

 private:
  // Counts the nesting of the recursive methods for as long as the object lives, so that deeply
  // nested source ends in a message and not in an exhausted native stack. One counter serves
  // types, statements and expressions alike: a 'begin' block inside a statement list costs two
  // levels, one in Statement and one in Compound.
  class TDepth {
   public:
    explicit TDepth(TParser& p) : fP(p) {
      if (++fP.fDepth > TSourceLimits::kSyntaxNesting) {
        // Added directly and not through Error, which would throw TSyntaxError and let parsing
        // resume at the same depth.
        fP.fMessages.Add(TMessageKind::Error, fP.FileName(fP.Peek().pos), fP.Peek().pos.row,
                         fP.Peek().pos.col, "Constructs nested too deeply");
        throw TParseFatal{};
      }
    }
    ~TDepth() { --fP.fDepth; }

   private:
    TParser& fP;
  };

  // Looks n tokens ahead without consuming, pulling from the preprocessor just as many as are
  // needed. The reference survives further lookahead, since a deque does not move its elements
  // when it grows at the back, but it dies once that token is taken.
  const TToken& Peek(size_t n = 0) {
    while (fBuf.size() <= n) fBuf.push_back(fPre.Next());
    return fBuf[n];
  }
  TTok Kind(size_t n = 0) { return Peek(n).kind; }
  TToken Take() {
    // Makes sure the buffer has a front element before it is moved out.
    Peek();
    TToken t = std::move(fBuf.front());
    fBuf.pop_front();
    fLastPos = t.pos;
    ++fTaken;
    return t;
  }
  bool Accept(TTok k) {
    if (Kind() != k) return false;
    Take();
    return true;
  }
  TToken Expect(TTok k) {
    if (Kind() != k) ErrorExpected(TokText(k));
    // Reached only when the kind matched, because ErrorExpected does not return.
    return Take();
  }
  // Recognizes words that have a meaning in certain places only, such as 'forward', 'out' and
  // 'on'; they arrive as ordinary identifiers and stay usable as names elsewhere. The source text
  // is lowered before comparing, so iLower must be given in lower case.
  bool IsIdent(const char* iLower, size_t n = 0) {
    return Kind(n) == TTok::Ident && LowerAscii(Peek(n).text) == iLower;
  }
  std::string FileName(TPos p) {
    // File number 0 stands for no file and gives an empty name, as does a number outside the list.
    return p.file == 0 || p.file >= fPre.Files().size() ? std::string() : fPre.Files()[p.file];
  }
  [[noreturn]] void Error(TPos iPos, const std::string& iText) {
    fMessages.Add(TMessageKind::Error, FileName(iPos), iPos.row, iPos.col, iText);
    // Tested after the message was added, so the error that fills the list is itself the one that
    // stops the parse.
    if (fMessages.Full()) throw TParseFatal{};
    throw TSyntaxError{};
  }
  [[noreturn]] void ErrorExpected(const std::string& iWhat) {
    const TToken& t = Peek();
    std::string found = t.kind == TTok::Ident ? "'" + t.text + "'" : std::string(TokText(t.kind));
    // Reserved words are quoted like identifiers. The range test relies on the keywords lying
    // together in TTok from KwAnd to KwXor. For "x := 1 y := 2" the result is "';' expected but
    // 'y' found".
    if (t.kind >= TTok::KwAnd && t.kind <= TTok::KwXor) found = "'" + found + "'";
    Error(t.pos, iWhat + " expected but " + found + " found");
  }
  // The phrase passed in brings its own verb, since only "not supported in scripts" is appended:
  // "Units are", "'goto' is".
  [[noreturn]] void Unsupported(TPos iPos, const std::string& iWhat) {
    Error(iPos, iWhat + " not supported in scripts");
  }
  void Sync(bool iStopAtEnd);

  std::string IdentName();
  void Declarations(TNode* ioParent, bool iTopLevel);
  void ConstSection(TNode* ioParent);
  void TypeSection(TNode* ioParent);
  void VarSection(TNode* ioParent);
  TNodePtr Routine(bool iTopLevel);
  TNodePtr RoutineHeader(bool iRequireName);
  TNodePtr Params();
  TNodePtr Type();
  TNodePtr ConstInit();
  TNodePtr Compound();
  void StatementList(TNode* ioParent, bool iInCase);
  TNodePtr Statement();
  TNodePtr Expr();
  TNodePtr SimpleExpr();
  // One level of binary operators and the levels above it.
  TNodePtr Binary(int iLevel);
  TNodePtr Factor();
  TNodePtr Primary();
  void ExprList(TNode* ioParent, TTok iClose);

  TPreprocessor& fPre;
  TMessageList& fMessages;
  std::deque<TToken> fBuf;
  // Position of the token taken last. Empty nodes get it, as they have no token of their own.
  TPos fLastPos;
  int fDepth = 0;
  // Number of tokens taken so far. Error handlers compare it with an earlier value to see whether
  // any progress was made.
  size_t fTaken = 0;
};

bool IsSectionStart(TTok k) {
  return k == TTok::KwConst || k == TTok::KwType || k == TTok::KwVar || k == TTok::KwProcedure ||
         k == TTok::KwFunction || k == TTok::KwBegin || k == TTok::KwLabel;
}

// Skips to a place where parsing can resume: after the next ';', or before 'end' or a section
// keyword.
void TParser::Sync(bool iStopAtEnd) {
  for (;;) {
    TTok k = Kind();
    if (k == TTok::Eof) return;
    if (k == TTok::Semi) {
      Take();
      return;
    }
    // These words close a statement block and are left in place, so the enclosing construct can
    // still find its own end. Between declarations iStopAtEnd is false and they are skipped.
    if (iStopAtEnd && (k == TTok::KwEnd || k == TTok::KwUntil || k == TTok::KwExcept ||
                       k == TTok::KwFinally))
      return;
    // 'begin' is passed over here, as it opens nested blocks as well as bodies and so does not
    // reliably mark a new section.
    if (IsSectionStart(k) && k != TTok::KwBegin) return;
    Take();
  }
}

std::string TParser::IdentName() {
  if (Kind() != TTok::Ident) ErrorExpected("Identifier");
  return Take().text;
}

// Parses a whole script and returns a Program node whose kids are the declarations followed by the
// main block. Syntax errors do not leave this method; only TParseFatal does.
TNodePtr TParser::Program() {
  auto prog = MakeNode(TNodeKind::Program, Peek().pos);
  try {
    if (Kind() == TTok::KwUnit) Unsupported(Peek().pos, "Units are");
    if (Accept(TTok::KwProgram)) {
      prog->name = IdentName();
      Expect(TTok::Semi);
    }
  } catch (const TSyntaxError&) {
    Sync(false);
  }
  // Stands outside the try blocks because it handles its own syntax errors. It comes back only at
  // 'begin' or at the end of the text.
  Declarations(prog.get(), true);
  try {
    if (Kind() != TTok::KwBegin) ErrorExpected("'begin'");
    prog->Add(Compound());
    Expect(TTok::Dot);
    // The block has already been added at this point, so trailing text costs a message but not the
    // tree.
    if (Kind() != TTok::Eof) Error(Peek().pos, "Text after the end of the program");
  } catch (const TSyntaxError&) {
  }
  // Keeps the rule that the last kid is a Compound, even when the main block was absent or failed
  // to parse.
  if (prog->kids.empty() || prog->kids.back()->kind != TNodeKind::Compound)
    prog->Add(MakeNode(TNodeKind::Compound, fLastPos));
  return prog;
}

// Collects declaration sections in any order and number until 'begin', which is left for the
// caller. It serves the program and the local part of a routine; iTopLevel decides whether
// routines are allowed.
void TParser::Declarations(TNode* ioParent, bool iTopLevel) {
  for (;;) {
    TTok k = Kind();
    size_t before = fTaken;
    try {
      switch (k) {
        case TTok::KwConst: ConstSection(ioParent); break;
        case TTok::KwType: TypeSection(ioParent); break;
        case TTok::KwVar: VarSection(ioParent); break;
        case TTok::KwProcedure:
        case TTok::KwFunction:
          if (!iTopLevel) Unsupported(Peek().pos, "Nested routines are");
          ioParent->Add(Routine(iTopLevel));
          break;
        case TTok::KwUses: Unsupported(Peek().pos, "'uses' is");
        case TTok::KwLabel: Unsupported(Peek().pos, "Labels are");
        case TTok::KwConstructor:
        case TTok::KwDestructor: Unsupported(Peek().pos, "Classes are");
        case TTok::KwBegin:
        case TTok::Eof: return;
        default:
          ErrorExpected("'begin'");
      }
    } catch (const TSyntaxError&) {
      // Sync stops in front of a section keyword without taking it. A rejected 'label' or nested
      // 'procedure' would otherwise come round again forever.
      if (fTaken == before) Take();  // never retry the same token
      Sync(false);
    }
  }
}

// Each ConstDecl has two kids, the type and the value, with Empty as the type of an untyped
// constant. Only a typed one may have a record or list initializer, because only that branch goes
// through ConstInit.
void TParser::ConstSection(TNode* ioParent) {
  Take();
  // The body runs at least once, so a section keyword with no declaration after it is reported as
  // a lacking identifier.
  do {
    try {
      TPos pos = Peek().pos;
      auto decl = MakeNode(TNodeKind::ConstDecl, pos);
      decl->name = IdentName();
      if (Accept(TTok::Colon)) {
        decl->Add(Type());
        Expect(TTok::Eq);
        decl->Add(ConstInit());
      } else {
        decl->Add(MakeNode(TNodeKind::Empty, pos));
        Expect(TTok::Eq);
        decl->Add(Expr());
      }
      Expect(TTok::Semi);
      // Added only when complete; a declaration that fails halfway is dropped with its local
      // pointer.
      ioParent->Add(std::move(decl));
    } catch (const TSyntaxError&) {
      Sync(false);
    }
  } while (Kind() == TTok::Ident);
}

void TParser::TypeSection(TNode* ioParent) {
  Take();
  do {
    try {
      auto decl = MakeNode(TNodeKind::TypeDecl, Peek().pos);
      decl->name = IdentName();
      Expect(TTok::Eq);
      decl->Add(Type());
      Expect(TTok::Semi);
      ioParent->Add(std::move(decl));
    } catch (const TSyntaxError&) {
      Sync(false);
    }
  } while (Kind() == TTok::Ident);
}

// A VarDecl holds the names, the type and the initial value, or Empty in its place. "a, b:
// Integer" gives one VarDecl with two names, not two declarations.
void TParser::VarSection(TNode* ioParent) {
  Take();
  do {
    try {
      auto decl = MakeNode(TNodeKind::VarDecl, Peek().pos);
      auto names = MakeNode(TNodeKind::NameList, Peek().pos);
      do {
        auto id = MakeNode(TNodeKind::Ident, Peek().pos);
        id->name = IdentName();
        names->Add(std::move(id));
      } while (Accept(TTok::Comma));
      Expect(TTok::Colon);
      decl->Add(std::move(names));
      decl->Add(Type());
      if (Accept(TTok::Eq)) {
        // Here fLastPos is the '=' just accepted, so the message for "a, b: Integer = 1" points
        // there.
        if (decl->Kid(0)->kids.size() > 1) Error(fLastPos, "Only one variable can be initialized");
        decl->Add(ConstInit());
      } else {
        decl->Add(MakeNode(TNodeKind::Empty, fLastPos));
      }
      Expect(TTok::Semi);
      ioParent->Add(std::move(decl));
    } catch (const TSyntaxError&) {
      Sync(false);
    }
  } while (Kind() == TTok::Ident);
}

// Shared by declared routines, which need a name, and procedural types, which have none. The node
// gets op 1 for a function and 0 for a procedure, and always two kids: parameters, then result
// type or Empty.
TNodePtr TParser::RoutineHeader(bool iRequireName) {
  // A parameter may have a procedural type with parameters of its own, so headers can nest.
  TDepth depth(*this);
  TPos pos = Peek().pos;
  bool isFunction = Kind() == TTok::KwFunction;
  if (!isFunction && Kind() != TTok::KwProcedure) ErrorExpected("'procedure' or 'function'");
  Take();
  auto r = MakeNode(TNodeKind::Routine, pos);
  r->op = isFunction ? 1 : 0;
  if (iRequireName) {
    r->name = IdentName();
    if (Kind() == TTok::Dot) Unsupported(Peek().pos, "Methods are");
  }
  r->Add(Kind() == TTok::LParen ? Params() : MakeNode(TNodeKind::Params, fLastPos));
  if (isFunction) {
    Expect(TTok::Colon);
    r->Add(Type());
  } else {
    r->Add(MakeNode(TNodeKind::Empty, fLastPos));
  }
  return r;
}

// Reads a lone header, with or without a final semicolon, and insists that nothing follows it.
TNodePtr TParser::RoutineDeclarationOnly() {
  auto r = RoutineHeader(true);
  Accept(TTok::Semi);
  if (Kind() != TTok::Eof) ErrorExpected("end of declaration");
  return r;
}

TNodePtr TParser::TypeOnly() {
  auto t = Type();
  Accept(TTok::Semi);
  if (Kind() != TTok::Eof) ErrorExpected("end of type");
  return t;
}

// Appends the local declarations and then the body to the two kids of the header, so the body is
// the last kid. A forward declaration keeps just the header's two kids and has its flag set.
TNodePtr TParser::Routine(bool iTopLevel) {
  auto r = RoutineHeader(true);
  Expect(TTok::Semi);
  // A loop, since directives may follow one another, each with its own semicolon.
  for (;;) {
    if (IsIdent("forward")) {
      Take();
      r->flag = true;
      Expect(TTok::Semi);
    } else if (IsIdent("external")) {
      Unsupported(Peek().pos, "'external' is");
    } else if (IsIdent("overload") || IsIdent("stdcall") || IsIdent("cdecl") || IsIdent("register") ||
               IsIdent("pascal") || IsIdent("safecall") || IsIdent("inline") || IsIdent("assembler")) {
      Unsupported(Peek().pos, "Directive '" + Peek().text + "' is");
    } else {
      break;
    }
  }
  if (r->flag) return r;
  Declarations(r.get(), false);
  if (Kind() == TTok::KwAsm) Unsupported(Peek().pos, "'asm' is");
  if (Kind() != TTok::KwBegin) ErrorExpected("'begin'");
  r->Add(Compound());
  Expect(TTok::Semi);
  return r;
}

// Builds one Param per group between semicolons, with names, type and default value as kids and
// the passing mode in op. "(const a, b: Integer; c: Integer = 5)" gives two Params: a Const one
// with two names and no default, and a Value one with default 5. Absent types and defaults become
// Empty.
TNodePtr TParser::Params() {
  auto params = MakeNode(TNodeKind::Params, Peek().pos);
  Expect(TTok::LParen);
  if (Accept(TTok::RParen)) return params;
  do {
    auto p = MakeNode(TNodeKind::Param, Peek().pos);
    TParamMode mode = TParamMode::Value;
    if (Accept(TTok::KwConst)) mode = TParamMode::Const;
    else if (Accept(TTok::KwVar)) mode = TParamMode::Var;
    else if (IsIdent("out") && Kind(1) == TTok::Ident) {
      Take();
      mode = TParamMode::Out;
    }
    p->op = static_cast<uint8_t>(mode);
    auto names = MakeNode(TNodeKind::NameList, Peek().pos);
    do {
      auto id = MakeNode(TNodeKind::Ident, Peek().pos);
      id->name = IdentName();
      names->Add(std::move(id));
    } while (Accept(TTok::Comma));
    p->Add(std::move(names));
    if (Accept(TTok::Colon)) p->Add(Type());
    else p->Add(MakeNode(TNodeKind::Empty, fLastPos));
    if (Accept(TTok::Eq)) p->Add(Expr());
    else p->Add(MakeNode(TNodeKind::Empty, fLastPos));
    params->Add(std::move(p));
  } while (Accept(TTok::Semi));
  Expect(TTok::RParen);
  return params;
}

TNodePtr TParser::Type() {
  TDepth depth(*this);
  TPos pos = Peek().pos;
  // 'packed' is accepted in front of any type and leaves no trace in the tree.
  Accept(TTok::KwPacked);
  switch (Kind()) {
    case TTok::LParen: {
      Take();
      auto e = MakeNode(TNodeKind::EnumType, pos);
      do {
        auto id = MakeNode(TNodeKind::Ident, Peek().pos);
        id->name = IdentName();
        if (Kind() == TTok::Eq) Unsupported(Peek().pos, "Enumeration values are");
        e->Add(std::move(id));
      } while (Accept(TTok::Comma));
      Expect(TTok::RParen);
      return e;
    }
    case TTok::KwSet: {
      Take();
      Expect(TTok::KwOf);
      auto s = MakeNode(TNodeKind::SetType, pos);
      s->Add(Type());
      return s;
    }
    case TTok::KwRecord: {
      Take();
      auto r = MakeNode(TNodeKind::RecordType, pos);
      while (Kind() != TTok::KwEnd) {
        if (Kind() == TTok::KwCase) Unsupported(Peek().pos, "Variant records are");
        auto f = MakeNode(TNodeKind::FieldDecl, Peek().pos);
        auto names = MakeNode(TNodeKind::NameList, Peek().pos);
        do {
          auto id = MakeNode(TNodeKind::Ident, Peek().pos);
          id->name = IdentName();
          names->Add(std::move(id));
        } while (Accept(TTok::Comma));
        Expect(TTok::Colon);
        f->Add(std::move(names));
        f->Add(Type());
        r->Add(std::move(f));
        // The semicolon after the last field is optional: without one the loop ends and 'end' must
        // follow; with one the loop condition sees 'end'.
        if (!Accept(TTok::Semi)) break;
      }
      Expect(TTok::KwEnd);
      return r;
    }
    case TTok::KwArray: {
      Take();
      // The kids are the index types followed by the element type, which is always last.
      // "array[0..3, Boolean] of T" has three kids; "array of T" has one, which is how an array
      // without bounds is told apart.
      auto a = MakeNode(TNodeKind::ArrayType, pos);
      if (Accept(TTok::LBrack)) {
        do a->Add(Type());
        while (Accept(TTok::Comma));
        Expect(TTok::RBrack);
      }
      Expect(TTok::KwOf);
      if (Kind() == TTok::KwConst) {
        a->Add(MakeNode(TNodeKind::ConstArrayOf, Take().pos));
      } else {
        a->Add(Type());
      }
      return a;
    }
    case TTok::KwProcedure:
    case TTok::KwFunction: {
      auto r = RoutineHeader(false);
      // The header is reused as the type by changing its kind. From here on its flag means 'of
      // object', whereas on a Routine it means 'forward'.
      r->kind = TNodeKind::ProcType;
      if (Kind() == TTok::KwOf) {
        Take();
        if (Kind() != TTok::KwObject) ErrorExpected("'object'");
        Take();
        r->flag = true;
      }
      return r;
    }
    case TTok::KwString: {
      Take();
      if (Kind() == TTok::LBrack) Unsupported(Peek().pos, "Short strings are");
      auto t = MakeNode(TNodeKind::TypeName, pos);
      // Stored as a plain type name, so the keyword needs no node kind of its own.
      t->name = "string";
      return t;
    }
    case TTok::KwClass:
    case TTok::KwObject:
    case TTok::KwInterface: Unsupported(pos, "Classes are");
    case TTok::KwFile: Unsupported(pos, "File types are");
    case TTok::Caret: Unsupported(pos, "Pointer types are");
    default: break;
  }
  // a type name, possibly qualified, or a subrange of constant expressions
  if (Kind() == TTok::Ident && Kind(1) != TTok::DotDot) {
    bool plainName = true;
    // Steps over a dotted name without taking anything. For "A.B.C" n goes 1, 3, 5, and Kind(5) is
    // the token after the name. If an operator, a bracket or '..' stands there, as in "N+1..10",
    // the name begins a constant expression and is left to SimpleExpr.
    size_t n = 1;
    while (Kind(n) == TTok::Dot && Kind(n + 1) == TTok::Ident) n += 2;
    TTok after = Kind(n);
    if (after == TTok::DotDot || after == TTok::LParen || after == TTok::Plus || after == TTok::Minus ||
        after == TTok::Star || after == TTok::LBrack)
      plainName = false;
    if (plainName) {
      auto t = MakeNode(TNodeKind::TypeName, pos);
      t->name = Take().text;
      while (Accept(TTok::Dot)) t->name += "." + IdentName();
      return t;
    }
  }
  auto low = SimpleExpr();
  // Reported at the start of the type, as an expression with no '..' after it means that no type
  // was recognized there.
  if (Kind() != TTok::DotDot) Error(pos, "Type expected");
  Take();
  auto r = MakeNode(TNodeKind::SubrangeType, pos);
  r->Add(std::move(low));
  // Bounds stop before a comparison, so in "x: 1..5 = 3" the '=' is left for the initializer. Expr
  // would read the upper bound as "5 = 3".
  r->Add(SimpleExpr());
  return r;
}

TNodePtr TParser::ConstInit() {
  TDepth depth(*this);
  if (Kind() != TTok::LParen) return Expr();
  TPos pos = Peek().pos;
  // Both forms begin with '(', so two more tokens are examined: "(X: 1; Y: 2)" is a record, "(1,
  // 2)" a list. The elements go through ConstInit again, which lets the two forms nest.
  if (Kind(1) == TTok::Ident && Kind(2) == TTok::Colon) {
    Take();
    auto rec = MakeNode(TNodeKind::ConstRecord, pos);
    while (Kind() == TTok::Ident) {
      auto f = MakeNode(TNodeKind::ConstField, Peek().pos);
      f->name = Take().text;
      Expect(TTok::Colon);
      f->Add(ConstInit());
      rec->Add(std::move(f));
      if (!Accept(TTok::Semi)) break;
    }
    Expect(TTok::RParen);
    return rec;
  }
  Take();
  auto list = MakeNode(TNodeKind::ConstList, pos);
  // At least one element is required; "()" fails with a lacking expression.
  do list->Add(ConstInit());
  while (Accept(TTok::Comma));
  Expect(TTok::RParen);
  return list;
}

TNodePtr TParser::Compound() {
  TDepth depth(*this);
  auto c = MakeNode(TNodeKind::Compound, Peek().pos);
  Expect(TTok::KwBegin);
  StatementList(c.get(), false);
  Expect(TTok::KwEnd);
  return c;
}

// Adds statements to ioParent until a closing word and leaves that word untaken, without checking
// which one it is. The caller does so: a 'begin' block that runs into 'until' fails when Compound
// expects 'end'.
void TParser::StatementList(TNode* ioParent, bool iInCase) {
  for (;;) {
    TTok k = Kind();
    if (k == TTok::KwEnd || k == TTok::KwUntil || k == TTok::KwExcept || k == TTok::KwFinally ||
        k == TTok::Eof)
      return;
    size_t before = fTaken;
    try {
      auto s = Statement();
      if (s) ioParent->Add(std::move(s));
      k = Kind();
      if (k == TTok::Semi) {
        Take();
        continue;
      }
      if (k == TTok::KwEnd || k == TTok::KwUntil || k == TTok::KwExcept || k == TTok::KwFinally ||
          k == TTok::Eof)
        return;
      ErrorExpected("';'");
    } catch (const TSyntaxError&) {
      // When the failed statement took nothing, one token is dropped so that the next round cannot
      // fail at the same place.
      if (fTaken == before && Kind() != TTok::Eof) Take();
      Sync(true);
      if (IsSectionStart(Kind())) return;
    }
  }
}

// Returns null for an empty statement and leaves the token that follows it alone. StatementList
// drops the null; the other callers store an Empty node, which keeps the kids of a statement at
// fixed places.
TNodePtr TParser::Statement() {
  TDepth depth(*this);
  TPos pos = Peek().pos;
  switch (Kind()) {
    case TTok::Semi:
    case TTok::KwEnd:
    case TTok::KwUntil:
    case TTok::KwElse:
      return nullptr;
    case TTok::KwBegin:
      return Compound();
    case TTok::KwIf: {
      Take();
      auto s = MakeNode(TNodeKind::If, pos);
      s->Add(Expr());
      Expect(TTok::KwThen);
      auto body = Statement();
      s->Add(body ? std::move(body) : MakeNode(TNodeKind::Empty, fLastPos));
      // Taken by the innermost 'if' still open, which settles a dangling 'else'. A semicolon
      // before 'else' ends the whole 'if', and the 'else' is then reported by StatementList.
      if (Accept(TTok::KwElse)) {
        auto e = Statement();
        s->Add(e ? std::move(e) : MakeNode(TNodeKind::Empty, fLastPos));
      } else {
        s->Add(MakeNode(TNodeKind::Empty, fLastPos));
      }
      return s;
    }
    case TTok::KwWhile: {
      Take();
      auto s = MakeNode(TNodeKind::While, pos);
      s->Add(Expr());
      Expect(TTok::KwDo);
      auto body = Statement();
      s->Add(body ? std::move(body) : MakeNode(TNodeKind::Empty, fLastPos));
      return s;
    }
    case TTok::KwRepeat: {
      Take();
      auto s = MakeNode(TNodeKind::Repeat, pos);
      auto body = MakeNode(TNodeKind::Compound, pos);
      StatementList(body.get(), false);
      Expect(TTok::KwUntil);
      // The condition becomes the first kid although it is written after the body, giving the same
      // kid order as While.
      s->Add(Expr());
      s->Add(std::move(body));
      return s;
    }
    case TTok::KwFor: {
      Take();
      auto s = MakeNode(TNodeKind::For, pos);
      auto var = MakeNode(TNodeKind::Name, Peek().pos);
      var->name = IdentName();
      s->Add(std::move(var));
      if (Kind() == TTok::KwIn) Unsupported(Peek().pos, "'for ... in' is");
      Expect(TTok::Assign);
      s->Add(Expr());
      // op stays 0 for 'to' and is 1 for 'downto'. The kids are variable, start, limit and body.
      if (Accept(TTok::KwDownto)) s->op = 1;
      else Expect(TTok::KwTo);
      s->Add(Expr());
      Expect(TTok::KwDo);
      auto body = Statement();
      s->Add(body ? std::move(body) : MakeNode(TNodeKind::Empty, fLastPos));
      return s;
    }
    case TTok::KwCase: {
      Take();
      auto s = MakeNode(TNodeKind::Case, pos);
      s->Add(Expr());
      Expect(TTok::KwOf);
      // The kids are the selector, the arms and, always last, the 'else' part or Empty. An arm
      // holds its labels and its statement; "1, 3..5: x" has an IntLit and a Range as labels.
      while (Kind() != TTok::KwElse && Kind() != TTok::KwEnd) {
        auto arm = MakeNode(TNodeKind::CaseArm, Peek().pos);
        auto labels = MakeNode(TNodeKind::CaseLabels, Peek().pos);
        do {
          auto low = Expr();
          if (Kind() == TTok::DotDot) {
            auto r = MakeNode(TNodeKind::Range, Take().pos);
            r->Add(std::move(low));
            r->Add(Expr());
            labels->Add(std::move(r));
          } else {
            labels->Add(std::move(low));
          }
        } while (Accept(TTok::Comma));
        Expect(TTok::Colon);
        arm->Add(std::move(labels));
        auto body = Statement();
        arm->Add(body ? std::move(body) : MakeNode(TNodeKind::Empty, fLastPos));
        s->Add(std::move(arm));
        if (!Accept(TTok::Semi)) break;
      }
      if (Accept(TTok::KwElse)) {
        auto e = MakeNode(TNodeKind::Compound, fLastPos);
        StatementList(e.get(), true);
        s->Add(std::move(e));
      } else {
        s->Add(MakeNode(TNodeKind::Empty, fLastPos));
      }
      Expect(TTok::KwEnd);
      return s;
    }
    case TTok::KwTry: {
      Take();
      auto body = MakeNode(TNodeKind::Compound, pos);
      // The list ends at 'except' as well as 'finally', so the kind of the statement is known only
      // after its body has been parsed.
      StatementList(body.get(), false);
      if (Accept(TTok::KwFinally)) {
        auto s = MakeNode(TNodeKind::TryFinally, pos);
        s->Add(std::move(body));
        auto fin = MakeNode(TNodeKind::Compound, fLastPos);
        StatementList(fin.get(), false);
        s->Add(std::move(fin));
        Expect(TTok::KwEnd);
        return s;
      }
      if (!Accept(TTok::KwExcept)) ErrorExpected("'except' or 'finally'");
      auto s = MakeNode(TNodeKind::TryExcept, pos);
      s->Add(std::move(body));
      // With 'on' first, the kids after the body are the handlers and then the 'else' part or
      // Empty. Otherwise they are one ExceptBody and an Empty, so the last kid has the same role
      // in both.
      if (IsIdent("on")) {
        while (IsIdent("on")) {
          auto h = MakeNode(TNodeKind::ExceptOn, Take().pos);
          // The name is optional: "on E: EFoo do" stores E, and "on EFoo do" leaves the name
          // empty.
          if (Kind() == TTok::Ident && Kind(1) == TTok::Colon) {
            h->name = Take().text;
            Take();
          }
          auto t = MakeNode(TNodeKind::TypeName, Peek().pos);
          t->name = IdentName();
          while (Accept(TTok::Dot)) t->name += "." + IdentName();
          h->Add(std::move(t));
          Expect(TTok::KwDo);
          auto hb = Statement();
          h->Add(hb ? std::move(hb) : MakeNode(TNodeKind::Empty, fLastPos));
          s->Add(std::move(h));
          if (!Accept(TTok::Semi)) break;
        }
        if (Accept(TTok::KwElse)) {
          auto e = MakeNode(TNodeKind::Compound, fLastPos);
          StatementList(e.get(), false);
          s->Add(std::move(e));
        } else {
          s->Add(MakeNode(TNodeKind::Empty, fLastPos));
        }
      } else {
        auto b = MakeNode(TNodeKind::ExceptBody, Peek().pos);
        StatementList(b.get(), false);
        s->Add(std::move(b));
        s->Add(MakeNode(TNodeKind::Empty, fLastPos));
      }
      Expect(TTok::KwEnd);
      return s;
    }
    case TTok::KwRaise: {
      Take();
      auto s = MakeNode(TNodeKind::Raise, pos);
      TTok k = Kind();
      // If the statement ends right here, it is a bare 'raise', and the node has no kids;
      // otherwise the expression is its single kid.
      if (k != TTok::Semi && k != TTok::KwEnd && k != TTok::KwElse && k != TTok::KwUntil &&
          k != TTok::KwExcept && k != TTok::KwFinally) {
        s->Add(Expr());
        if (IsIdent("at")) Unsupported(Peek().pos, "'raise ... at' is");
      }
      return s;
    }
    case TTok::KwWith: Unsupported(pos, "'with' is");
    case TTok::KwGoto: Unsupported(pos, "'goto' is");
    case TTok::KwAsm: Unsupported(pos, "'asm' is");
    case TTok::KwInherited: Unsupported(pos, "'inherited' is");
    default: break;
  }
  // Tested before the expression is parsed, which would take the name and then stumble over the
  // colon.
  if (Kind() == TTok::Ident && Kind(1) == TTok::Colon) Unsupported(pos, "Labels are");
  // An assignment and a call begin alike, so the left side is read as an expression and the next
  // token decides. Whether it can be assigned to is not checked here.
  auto target = Expr();
  TTok k = Kind();
  if (k == TTok::Assign || k == TTok::PlusAssign || k == TTok::MinusAssign || k == TTok::StarAssign || k == TTok::SlashAssign) {
    auto s = MakeNode(TNodeKind::Assign, Take().pos);
    auto value = Expr();
    if (k != TTok::Assign) {
      // "x += y" is "x := x + y", the target written out twice as the compilers that take it do
      auto sum = MakeNode(TNodeKind::Binary, s->pos);
      sum->op = static_cast<uint8_t>(k == TTok::PlusAssign ? TOp::Add : k == TTok::MinusAssign ? TOp::Sub
                                     : k == TTok::StarAssign ? TOp::Mul : TOp::FDiv);
      // Copied before the original is moved into the Assign node below. The right side goes in as
      // one subtree, so "x -= y - 1" means x - (y - 1) and not (x - y) - 1.
      sum->Add(CloneTree(*target));
      sum->Add(std::move(value));
      value = std::move(sum);
    }
    s->Add(std::move(target));
    s->Add(std::move(value));
    return s;
  }
  auto s = MakeNode(TNodeKind::ExprStmt, pos);
  s->Add(std::move(target));
  return s;
}

// The binary operators by precedence, lowest first; every level is left-associative and the
// operands of the highest are factors.
enum TPrecedence : int { prRelational, prAdding, prMultiplying, prFactor };

struct TBinaryOperator {
  TTok Token;
  TOp Op;
  TPrecedence Level;
};

// Each token has one level. 'and' ranks with '*' and above the comparisons, so "a = 1 and b = 2"
// groups as (a = (1 and b)) = 2 unless parentheses are written.
constexpr TBinaryOperator kBinaryOperators[] = {
    {TTok::Eq, TOp::Eq, prRelational},        {TTok::Ne, TOp::Ne, prRelational},
    {TTok::Lt, TOp::Lt, prRelational},        {TTok::Gt, TOp::Gt, prRelational},
    {TTok::Le, TOp::Le, prRelational},        {TTok::Ge, TOp::Ge, prRelational},
    {TTok::KwIn, TOp::In, prRelational},      {TTok::KwIs, TOp::Is, prRelational},
    {TTok::Plus, TOp::Add, prAdding},         {TTok::Minus, TOp::Sub, prAdding},
    {TTok::KwOr, TOp::Or, prAdding},          {TTok::KwXor, TOp::Xor, prAdding},
    {TTok::Star, TOp::Mul, prMultiplying},    {TTok::Slash, TOp::FDiv, prMultiplying},
    {TTok::KwDiv, TOp::IDiv, prMultiplying},  {TTok::KwMod, TOp::Mod, prMultiplying},
    {TTok::KwAnd, TOp::And, prMultiplying},   {TTok::KwShl, TOp::Shl, prMultiplying},
    {TTok::KwShr, TOp::Shr, prMultiplying},   {TTok::KwAs, TOp::As, prMultiplying},
};

// Returns null for an operator of another level, which ends the loop in Binary and leaves the
// token to a caller at a lower level.
const TBinaryOperator* FindBinaryOperator(TTok iToken, int iLevel) {
  for (const TBinaryOperator& o : kBinaryOperators)
    if (o.Token == iToken && o.Level == iLevel) return &o;
  return nullptr;
}

TNodePtr TParser::Expr() {
  TDepth depth(*this);
  return Binary(prRelational);
}

// Takes everything but the comparison level, for places where '=' after the expression has another
// meaning.
TNodePtr TParser::SimpleExpr() { return Binary(prAdding); }

// Reads operands one level up and folds them to the left. "8 - 3 - 2" first gives 8, then (8 - 3),
// then ((8 - 3) - 2). The right operand is also read one level up, so it cannot swallow the second
// '-'. A long chain grows in the loop, adding depth to the tree but not to the recursion.
TNodePtr TParser::Binary(int iLevel) {
  if (iLevel == prFactor) return Factor();
  auto left = Binary(iLevel + 1);
  while (const TBinaryOperator* o = FindBinaryOperator(Kind(), iLevel)) {
    auto b = MakeNode(TNodeKind::Binary, Take().pos);
    b->op = static_cast<uint8_t>(o->Op);
    b->Add(std::move(left));
    b->Add(Binary(iLevel + 1));
    left = std::move(b);
  }
  return left;
}

// Prefix operators apply to the next factor alone and so bind tighter than any binary one: "-a *
// b" is (-a) * b, and "not a = b" is (not a) = b.
TNodePtr TParser::Factor() {
  TPos pos = Peek().pos;
  TOp op;
  switch (Kind()) {
    case TTok::KwNot: op = TOp::Not; break;
    case TTok::Minus: op = TOp::Neg; break;
    case TTok::Plus: op = TOp::Pos; break;
    case TTok::At: {
      Take();
      TDepth depth(*this);
      auto a = MakeNode(TNodeKind::AddrOf, pos);
      a->Add(Factor());
      return a;
    }
    default: return Primary();
  }
  Take();
  // A run such as "not not not x" recurs here without passing through Expr, so it has to be
  // counted here too.
  TDepth depth(*this);
  auto u = MakeNode(TNodeKind::Unary, pos);
  u->op = static_cast<uint8_t>(op);
  u->Add(Factor());
  return u;
}

// Reads the items up to and including iClose; the opening bracket has already been taken. An empty
// list adds nothing, so a call "f()" has the callee as its only kid.
void TParser::ExprList(TNode* ioParent, TTok iClose) {
  if (Accept(iClose)) return;
  do {
    auto e = Expr();
    // For "Str(x:8:2, s)" the first argument becomes a WidthArg with the kids x, 8 and 2. Without
    // decimals it has two kids. Index lists do not take this form.
    if (iClose == TTok::RParen && Kind() == TTok::Colon) {
      // "x:width:decimals", which only Str takes
      auto w = MakeNode(TNodeKind::WidthArg, Take().pos);
      w->Add(std::move(e));
      w->Add(Expr());
      if (Accept(TTok::Colon)) w->Add(Expr());
      e = std::move(w);
    }
    ioParent->Add(std::move(e));
  } while (Accept(TTok::Comma));
  Expect(iClose);
}

// Reads one operand and then wraps it in whatever member, index and call suffixes follow.
TNodePtr TParser::Primary() {
  TPos pos = Peek().pos;
  TNodePtr e;
  switch (Kind()) {
    case TTok::Int: {
      TToken t = Take();
      e = MakeNode(TNodeKind::IntLit, pos);
      e->ival = t.ival;
      // A literal too large for its value is passed on as a flag on the node and is not reported
      // here.
      e->flag = t.overflow;
      break;
    }
    case TTok::Float:
      e = MakeNode(TNodeKind::FloatLit, pos);
      e->fval = Take().fval;
      break;
    case TTok::String:
      e = MakeNode(TNodeKind::StrLit, pos);
      e->sval = Take().sval;
      break;
    case TTok::KwNil:
      Take();
      e = MakeNode(TNodeKind::NilLit, pos);
      break;
    case TTok::Ident:
      e = MakeNode(TNodeKind::Name, pos);
      e->name = Take().text;
      break;
    case TTok::KwString:
      Take();
      e = MakeNode(TNodeKind::Name, pos);
      // The keyword becomes an ordinary name, so "string(x)" parses as a call like any other
      // conversion.
      e->name = "string";
      break;
    case TTok::LParen:
      Take();
      // Parentheses leave no node behind; their grouping shows only in the shape of the tree.
      e = Expr();
      Expect(TTok::RParen);
      break;
    case TTok::LBrack: {
      Take();
      // Single elements are added as they are and spans as Range: "[1, 3..5]" has two kids, and
      // "[]" has none.
      e = MakeNode(TNodeKind::SetCons, pos);
      if (!Accept(TTok::RBrack)) {
        do {
          auto low = Expr();
          if (Kind() == TTok::DotDot) {
            auto r = MakeNode(TNodeKind::Range, Take().pos);
            r->Add(std::move(low));
            r->Add(Expr());
            e->Add(std::move(r));
          } else {
            e->Add(std::move(low));
          }
        } while (Accept(TTok::Comma));
        Expect(TTok::RBrack);
      }
      break;
    }
    case TTok::KwInherited: Unsupported(pos, "'inherited' is");
    default: ErrorExpected("Expression");
  }
  // Every suffix takes the expression so far as its first kid. "a.b[1](x)" becomes a Call of an
  // Index of a Member of a, so the outermost node is the suffix written last.
  for (;;) {
    TPos p = Peek().pos;
    // The dot is taken only with an identifier behind it; otherwise the expression ends and the
    // dot is left to the caller.
    if (Kind() == TTok::Dot && Kind(1) == TTok::Ident) {
      Take();
      auto m = MakeNode(TNodeKind::Member, p);
      m->name = Take().text;
      m->Add(std::move(e));
      e = std::move(m);
    } else if (Kind() == TTok::LBrack) {
      Take();
      auto ix = MakeNode(TNodeKind::Index, p);  // at its '[': where a range error shows
      ix->Add(std::move(e));
      ExprList(ix.get(), TTok::RBrack);
      e = std::move(ix);
    } else if (Kind() == TTok::LParen) {
      Take();
      // The position is read from e before the next statement moves e away.
      auto c = MakeNode(TNodeKind::Call, e->pos);  // at the callee: where call errors show
      c->Add(std::move(e));
      ExprList(c.get(), TTok::RParen);
      e = std::move(c);
    } else if (Kind() == TTok::Caret) {
      Unsupported(p, "Pointers are");
    } else {
      return e;
    }
  }
}

}  // namespace

const char* OpText(TOp iOp) {
  // Indexed by the numeric value of TOp, so the entries must stand in the order of that
  // enumeration. "-" and "+" appear twice, since the unary forms have their own values.
  static const char* const texts[] = {"+", "-", "*", "/", "div", "mod", "and", "or", "xor", "shl",
                                      "shr", "=", "<>", "<", ">", "<=", ">=", "in", "is", "as",
                                      "-", "+", "not"};
  return texts[static_cast<int>(iOp)];
}

// Releases a tree without recursion and leaves the pointer null. Letting the nodes destroy their
// kids would recur once per level, and chains like "a + b + c" or "a.b.c" can be far deeper than
// the nesting limit, which does not count them.
void FreeTree(TNodePtr& ioTree) {
  std::vector<TNodePtr> pending;
  if (ioTree) pending.push_back(std::move(ioTree));
  while (!pending.empty()) {
    TNodePtr n = std::move(pending.back());
    pending.pop_back();
    // The kids are moved out first, so when n goes out of scope it has only null pointers left and
    // its destructor goes no deeper.
    for (auto& k : n->kids)
      if (k) pending.push_back(std::move(k));
  }
}

// Parses a script and always returns a tree, so callers judge success by the messages and not by a
// null pointer.
TParseResult ParseScript(std::string_view iBytes, const TParseOptions& iOptions) {
  TParseResult result;
  TPreprocessor pre(iOptions.mainName, iBytes, iOptions.resolver, iOptions.defines, result.messages);
  TParser parser(pre, result.messages);
  try {
    result.tree = parser.Program();
  } catch (const TParseFatal&) {
    // Nesting beyond the limit also ends up here but has already reported itself; only a full
    // message list needs this closing line.
    if (result.messages.Full())
      result.messages.Add(TMessageKind::Error, "", 0, 0, "Too many errors; compilation stopped");
  } catch (const TSyntaxError&) {
  }
  // After a fatal error the unfinished tree is gone. An empty program with an empty block takes
  // its place, positioned in file 0, which has no name.
  if (!result.tree) {
    result.tree = MakeNode(TNodeKind::Program, {0, 1, 1});
    result.tree->Add(MakeNode(TNodeKind::Compound, {0, 1, 1}));
  }
  // Copied out because the preprocessor is a local object and ends with this call; the positions
  // in the tree and messages refer to files by number.
  result.files = pre.Files();
  return result;
}

namespace {

// Runs one entry method of the parser over a short text, with no include resolver and no defines.
// The result is null if anything was reported, so there is no partial tree as there is with a
// script.
template <class F>
TNodePtr ParseFragment(std::string_view iText, TMessageList& ioMessages, F iWhat) {
  TPreprocessor pre("", iText, nullptr, {}, ioMessages);
  TParser parser(pre, ioMessages);
  try {
    // The caller's list may already hold errors, so only the change in the count matters. It
    // catches errors that were reported without an exception.
    int before = ioMessages.ErrorCount();
    TNodePtr r = iWhat(parser);
    // Leaves r null, which the return below then passes on.
    if (ioMessages.ErrorCount() != before) FreeTree(r);
    return r;
  } catch (const TParseFatal&) {
  } catch (const TSyntaxError&) {
  }
  return nullptr;
}

}  // namespace

// Takes a header such as "function F(x: Integer): Integer;" and returns its Routine node, without
// a body.
TNodePtr ParseRoutineDeclaration(std::string_view iText, TMessageList& ioMessages) {
  return ParseFragment(iText, ioMessages, [](TParser& p) { return p.RoutineDeclarationOnly(); });
}

// Takes any type that could stand in a declaration, for example "array[0..3] of Byte".
TNodePtr ParseTypeText(std::string_view iText, TMessageList& ioMessages) {
  return ParseFragment(iText, ioMessages, [](TParser& p) { return p.TypeOnly(); });
}

}  // namespace tarvok::scriptlang
