// The compiler of the script language: the whole program from the parsed tree; its passes are
// described in compiler_internal.h.
#include "scriptlang/compiler.h"

#include "scriptlang/compiler_internal.h"

namespace tarvok::scriptlang {

namespace compiler_internal {

// ---- the whole program ------------------------------------------------------------------------

std::shared_ptr<TProgram> TCompiler::Compile(const TNode& iTree) {
  SetupBuiltins();
  fScopes.emplace_back();
  fScopes.back().parent = fBuiltins;
  // The address is kept while another scope is added below, so fScopes must not move its elements
  // when it grows. Lookup parents run from the program's scope to this one and then to the
  // built-ins.
  fRegistryScope = &fScopes.back();
  TScope* below = fRegistryScope;
  fProg->registry = fOptions.registry;
  fRegistries.clear();
  // Lists the given registry first and then its bases; the standard one is appended only if the
  // chain lacks it, so it never appears twice.
  for (const TBindingRegistry* reg = fOptions.registry.get(); reg; reg = reg->Base().get()) fRegistries.push_back(reg);
  if (std::find(fRegistries.begin(), fRegistries.end(), StandardRegistry().get()) == fRegistries.end())
    fRegistries.push_back(StandardRegistry().get());
  fStandard = StandardRegistry();
  fScopes.emplace_back();
  fScopes.back().parent = below;
  fScope = &fScopes.back();
  auto main = std::make_unique<TRoutine>();
  main->name = "main";
  // Main takes index 0 before any declaration is compiled, and is fetched from there again below.
  main->index = 0;
  fProg->routines.push_back(std::move(main));
  TFunc mainFunc;
  mainFunc.routine = fProg->routines[0].get();
  mainFunc.isMain = true;
  fFunc = &mainFunc;
  try {
    // The last child is the main body and all before it are declarations, so the tree needs at
    // least one child.
    Declarations(iTree.kids, 0, iTree.kids.size() - 1, true);
    // Checked once all declarations are through, as a definition may come long after its forward.
    for (auto& [idx, node] : fForwardCheck) {
      bool defined = false;
      for (const auto& s : fSymbols)
        if (s.kind == TSymKind::Routine && s.routine == static_cast<int>(idx)) defined = s.defined;
      if (!defined) {
        fPos = node->pos;
        // Catching here lets the loop go on to report the remaining forwards.
        try {
          Error(*node, "Unsatisfied forward declaration: '" + node->name + "'");
        } catch (const TCompileError&) {
        }
      }
    }
    TRoutine& r = *fProg->routines[0];
    // The entry is taken after the declarations and just before the body's code is generated.
    r.entry = Here();
    fPos = iTree.kids.back()->pos;
    CompileBody(*iTree.kids.back());
    // every exception class the bindings know maps native exceptions, used by the script or not
    for (const TBindingRegistry* reg : fRegistries)
      for (const TBindingEntry* e : reg->ExceptionClasses()) ResolveEntry(e);
  } catch (const TCompileError&) {
  }
  // mainFunc is a local, so the pointer to it must not outlive this call.
  fFunc = nullptr;
  if (!fProg->registry) fProg->registry = fStandard;
  else fProg->standard = fStandard;
  fProg->globalSlots = fGlobals.slots;
  fProg->globalsLayout = fGlobals;
  fProg->globalsImage = fGlobalsImage;
  // Errors caught above surface here as a null program.
  if (fMessages.ErrorCount() > 0) return nullptr;
  return fProg;
}

}  // namespace compiler_internal

std::shared_ptr<TProgram> CompileTree(const TNode& iTree, const std::vector<std::string>& iFiles,
                                      const TCompileOptions& iOptions, TMessageList& ioMessages) {
  compiler_internal::TCompiler c(iFiles, iOptions, ioMessages);
  return c.Compile(iTree);
}

// Stops on parse errors before the tree is dereferenced, leaving the program unset. The parser's
// messages are moved into the result first, so compiler messages join the same list.
TCompileResult CompileScript(std::string_view iBytes, const TCompileOptions& iOptions) {
  TCompileResult result;
  TParseResult parsed = ParseScript(iBytes, iOptions);
  result.messages = std::move(parsed.messages);
  if (result.messages.ErrorCount() > 0) return result;
  result.program = CompileTree(*parsed.tree, parsed.files, iOptions, result.messages);
  return result;
}

}  // namespace tarvok::scriptlang
