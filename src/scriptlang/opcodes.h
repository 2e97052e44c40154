// The instruction set of the script machine: typed register instructions over frame slots.
#pragma once

namespace tarvok::scriptlang {

// R[x]: slot x of the current frame; G[x]: global slot x; K[x]: constant x; P: a slot pointer.
#define TARVOK_SCRIPT_OPCODES(X) \
  X(NOP) X(DATA) X(HALT)                                                          \
  X(MOV) X(MOVK) X(MOVKM) X(LDI) X(MOVM) X(TAKE) X(PUT) X(CLR) X(COPYL) X(COPYI) X(MOVEL) X(CLRL) X(ZERO) \
  X(GLD) X(GST) X(GLDM) X(GSTM) X(GADDR) X(LADDR)                                 \
  X(LDP) X(STP) X(LDPM) X(STPM) X(CPFROM) X(CPTO) X(PADD) X(PIDX) X(DYNP)        \
  X(DYNLD) X(DYNST) X(DYNLDM) X(DYNSTM) X(DYNLEN) X(SLEN)                        \
  X(ADD32) X(SUB32) X(MUL32) X(DIV32) X(MOD32)                                    \
  X(ADDU32) X(SUBU32) X(MULU32) X(DIVU32) X(MODU32)                               \
  X(ADD64) X(SUB64) X(MUL64) X(DIV64) X(MOD64) X(ADDI32) X(ADDI64)               \
  X(AND) X(OR) X(XOR) X(SHL32) X(SHR32) X(SHL64) X(SHR64)                         \
  X(NOT32) X(NOTU32) X(NOT64) X(NOTB) X(NEG32) X(NEG64)                           \
  X(TRUNC8S) X(TRUNC8U) X(TRUNC16S) X(TRUNC16U) X(TRUNC32S) X(TRUNC32U)           \
  X(EQ) X(NE) X(LT) X(LE) X(GT) X(GE)                                             \
  X(JMP) X(JT) X(JF) X(LOOP) X(JEQ) X(JNE) X(JLT) X(JLE) X(JGT) X(JGE)            \
  X(FORUP) X(FORDN)                                                               \
  X(ADDF) X(SUBF) X(MULF) X(DIVF) X(NEGF) X(I2F) X(F2S) X(TRUNCF) X(ROUNDF)       \
  X(EQF) X(NEF) X(LTF) X(LEF) X(GTF) X(GEF)                                       \
  X(SCAT) X(SAPP) X(SCMP) X(SCHAR) X(SSETCH) X(C2S) X(U2A) X(A2U)                         \
  X(SETZ) X(SETADD) X(SETRNG) X(SETOR) X(SETSUB) X(SETAND) X(SETIN) X(SETEQ) X(SETLE) \
  X(CALL) X(CALLN) X(CALLP) X(RET)                                                \
  X(TRY) X(POPTRY) X(RAISE) X(RERAISE) X(ENDFIN) X(SETCONT) X(LEAVE)              \
  X(CLASSIS) X(CLASSAS) X(CHKRNG) X(CHKNIL)

// Values follow the order of the list, counting from 0: OP_NOP is 0, OP_DATA 1, OP_HALT 2, OP_MOV
// 3. A name added in the middle renumbers all that follow, so anything that stores these numbers
// or indexes a table by them has to change along with the list. The fixed uint16_t base keeps an
// opcode at two bytes.
enum TOpcode : uint16_t {
// Each entry expands to its prefixed name and a comma, so OP_COUNT_ comes right after the last one
// and its value is the number of opcodes, not an instruction.
#define TARVOK_SCRIPT_OPCODE_ENUM(name) OP_##name,
  TARVOK_SCRIPT_OPCODES(TARVOK_SCRIPT_OPCODE_ENUM)
#undef TARVOK_SCRIPT_OPCODE_ENUM
  OP_COUNT_
};

// Takes the plain number, not TOpcode, so a 16-bit value can be passed without a cast; an
// enumerator converts to it implicitly.
const char* OpcodeName(uint16_t iOp);

}  // namespace tarvok::scriptlang
