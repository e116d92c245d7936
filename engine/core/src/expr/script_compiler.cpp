// The script language's compiler: script methods of the expression parser,
// which the parser calls back for names and calls while a script compiles.

#include "parser.h"
#include <quorvane/foundation/built_once.h>
#include "script_impl.h"

#include <algorithm>

namespace quorvane {
namespace detail {

namespace {

// Names that parseFor refuses for a loop counter. compileScriptAssignment refuses them as well,
// apart from P, width, color and channel names, which it handles earlier. "prev" and "channel"
// have no row in kReadableInputs because readScriptName resolves them by their prefix.
constexpr const char* kScriptInputs[] = {"P",    "width", "color",      "tangent", "prev",
                                         "root", "tip",   "pointCount", "channel"};

// Slot numbers travel in an instruction's 16-bit index. With at most 65535 slots the highest
// number is 65534, so the casts to uint16_t lose nothing.
constexpr std::size_t kSlotLimit = 65535;
// Jump targets share the same 16-bit index. A target may be one past the last instruction, so a
// block of 65535 instructions is the longest whose end can still be named.
constexpr std::size_t kBlockLimit = 65535;

struct InputSlot {
    const char* name;
    uint16_t slot;
    bool isVector;
};

// The slot numbers are a contract with runScriptStrand, which fills the same ones by literal
// number. A vector takes three slots in a row: P is 0 to 2, width 3, color 4 to 6, tangent 7 to 9,
// root 13 to 15, tip 16 to 18, pointCount 19. The gap at 10 to 12 is prev.P, which readScriptName
// loads itself. Moving an entry means changing both sides.
constexpr InputSlot kReadableInputs[] = {{"P", 0, true},           {"width", 3, false}, {"color", 4, true},
                                         {"tangent", 7, true},     {"root", 13, true},  {"tip", 16, true},
                                         {"pointCount", 19, false}};

// The index handed back is also the index into impl.paramSlots, which compileScript fills in the
// same order. The pointer refers into context.params, so that vector must not change while it is
// held. With duplicate names the first one wins.
const ScriptParamInfo* findScriptParam(const ScriptContext& context, const std::string& name, std::size_t* index) {
    for (std::size_t i = 0; i < context.params.size(); ++i) {
        if (context.params[i].name == name) {
            if (index) *index = i;
            return &context.params[i];
        }
    }
    return nullptr;
}

ScriptChannel* findScriptChannel(Script::Impl& impl, const std::string& name) {
    for (ScriptChannel& c : impl.channels)
        if (c.name == name) return &c;
    return nullptr;
}

// The limit is tested before the cast, so a number too large for 16 bits is not cut down silently.
// Slots are handed out in rising order and are not given back, even when a loop's counter goes out
// of scope.
uint16_t allocateSlots(ExpressionParser& parser, Script::Impl& impl, std::size_t count) {
    if (impl.slotCount + count > kSlotLimit) parser.fail("too many locals");
    const uint16_t slot = static_cast<uint16_t>(impl.slotCount);
    impl.slotCount += count;
    return slot;
}

// The run loop reads count as the number of floats to copy and slot as the first one: slot 4 with
// count 3 pushes slots 4, 5 and 6, leaving slot 6 on top.
void emitLoadLocal(ExpressionParser& parser, uint16_t slot, int count) {
    parser.emit(makeInstruction(OpCode::LoadLocal, 0, count, 1, slot));
}

// Takes count floats off the stack, with the top one going to the highest slot, so a vector stored
// and loaded again keeps its component order.
void emitStoreLocal(ExpressionParser& parser, uint16_t slot, int count) {
    parser.emit(makeInstruction(OpCode::StoreLocal, 0, count, 1, slot));
}

}  // namespace

bool isScriptInputName(const std::string& name) {
    for (const char* n : kScriptInputs)
        if (name == n) return true;
    return false;
}

// Appends a jump whose target is not known yet and returns its position in the block. The caller
// must hand that position to patchJump or write the index itself; until then the jump has no
// meaningful target.
std::size_t ExpressionParser::emitJump(OpCode op) {
    if (target->size() >= kBlockLimit) fail("the script is too long");
    emit(makeInstruction(op));
    return target->size() - 1;
}

// Points an earlier jump at the instruction that will be emitted next. If nothing follows, the
// target equals the block's size, which ends the run loop normally.
void ExpressionParser::patchJump(std::size_t at) {
    const std::size_t next = target->size();
    if (next > kBlockLimit) fail("the script is too long");
    (*target)[at].index = static_cast<uint16_t>(next);
}

void ExpressionParser::parseScript() {
    ScriptContext& context = *script;
    Script::Impl& impl = *context.impl;
    if (source.empty()) fail("the script is empty: write a per point { ... } block (or per strand { ... })");
    while (!atEnd()) {
        skipBlanks();
        // Kept so that a misplaced block is reported at its "per" and not after the words already
        // read.
        const std::size_t perStart = position;
        std::string name;
        if (!parseName(name) || name != "per")
            fail("a script is made of blocks: per strand { ... } and per point { ... }");
        std::string word;
        if (!parseName(word) || (word != "strand" && word != "point")) fail("expected 'strand' or 'point' after 'per'");
        const bool point = word == "point";
        // The strand block has to come first because the run executes it first and the point block
        // may read what it left. A second strand block after a point block gets the "one per
        // strand block" message, since that test precedes the order test.
        const char* misplaced = point && impl.hasPointBlock     ? "a script has one per point block"
                                : !point && impl.hasStrandBlock ? "a script has one per strand block"
                                : !point && impl.hasPointBlock ? "the per strand block comes before the per point block"
                                                               : nullptr;
        if (misplaced) {
            position = perStart;
            fail(misplaced);
        }
        // The locals are not cleared between blocks. The run also keeps the slots from the strand
        // block through all the strand's points, so a local set per strand can be read per point.
        context.inPointBlock = point;
        // From here on, emitted code and jump positions belong to this block. A jump position is
        // an index into one block's code and means nothing in the other.
        target = point ? &impl.pointCode : &impl.strandCode;
        (point ? impl.hasPointBlock : impl.hasStrandBlock) = true;
        skipBlanks();
        if (current() != '{' || atEnd()) fail("expected '{' after per " + word);
        ++position;
        parseScriptStatements();
        // Without this, blanks after the last '}' would start another round and be reported as a
        // missing block.
        skipBlanks();
    }
}

// Leaves the run's stack as it found it: an assignment stores what its expression pushed, and the
// jumps of if and for consume their conditions. compileScript's depth check relies on this.
void ExpressionParser::parseScriptStatement() {
    NestingGuard guard(*this);
    skipBlanks();
    std::string name;
    if (!parseName(name)) fail("expected a statement: an assignment ($name = ...;), an if or a for");
    completeScriptName(name);
    // The word "if" without a '(' is treated as an assignment's target, so it ends in the
    // "expected '='" message. "for" has no such test and starts a loop in every case.
    if (name == "if" && peekChar('(')) {
        parseScriptIf();
        return;
    }
    if (name == "for") {
        parseFor();
        return;
    }
    if (name == "else") fail("an else without its if");
    if (name == "per") fail("blocks don't nest: close this one before per");
    int op = 0;
    bool compound = false;
    if (!takeAnyAssign(compound, op)) {
        fail("expected '=' after " + name + ": a statement assigns a value (" + name + " = ...;)");
    }
    compileScriptAssignment(name, compound, op);
    skipBlanks();
    if (current() != ';' || atEnd()) fail("expected ';' after the value of " + name);
    ++position;
}

// Expects the opening brace to have been taken by the caller and takes the closing one itself.
// Reaching the end of the text first is an error, so the loop can't run on past the source.
void ExpressionParser::parseScriptStatements() {
    for (;;) {
        skipBlanks();
        if (atEnd()) fail("expected '}': a block is not closed");
        if (current() == '}') {
            ++position;
            return;
        }
        parseScriptStatement();
    }
}

void ExpressionParser::parseScriptBlock(const char* words) {
    skipBlanks();
    if (current() != '{' || atEnd()) fail(std::string("expected '{': ") + words + "'s statements are in braces");
    ++position;
    parseScriptStatements();
}

// Emits the condition, a JumpIfZero, the then part, a Jump and the else part. If the JumpIfZero
// sits at 3, the then part at 4 and 5, the Jump at 6 and the else part at 7 and 8, a zero
// condition goes to 7 and a finished then part goes to 9.
void ExpressionParser::parseScriptIf() {
    parseCondition();
    const std::size_t skipThen = emitJump(OpCode::JumpIfZero);
    parseScriptBlock("an if");
    const ElsePart elsePart = takeElse();
    if (elsePart == ElsePart::None) {
        patchJump(skipThen);
        return;
    }
    const std::size_t skipElse = emitJump(OpCode::Jump);
    // Must come after the Jump is emitted: patched earlier, a zero condition would land on that
    // Jump and skip the else part as well.
    patchJump(skipThen);
    if (elsePart == ElsePart::ElseIf) {
        // A chain of else-ifs recurses; counting it keeps hostile text from
        // exhausting the stack.
        NestingGuard chain(*this);
        parseScriptIf();
    } else {
        parseScriptBlock("an else");
    }
    patchJump(skipElse);
}

// The upper bound is exclusive: "for $i in 0 .. 3" runs its braces with 0, 1 and 2, and leaves
// when 3 is not less than 3. If the first bound is not below the second, the body doesn't run at
// all.
void ExpressionParser::parseFor() {
    ScriptContext& context = *script;
    Script::Impl& impl = *context.impl;
    std::string counter;
    if (!parseName(counter) || counter.find('.') != std::string::npos)
        fail("expected the loop's counter after for: for $i in 0 .. 8 { ... }");
    // A counter must be a new name. This also stops a nested loop from reusing the counter of the
    // loop around it, whose entry the inner loop's erase would remove.
    if (context.locals.count(counter) || isScriptInputName(counter) || findScriptParam(context, counter, nullptr))
        fail("$" + counter + " is taken: name the loop's counter otherwise");
    std::string in;
    if (!parseName(in) || in != "in") fail("expected 'in' after for $" + counter + " (for $i in 0 .. 8 { ... })");
    const uint16_t slot = allocateSlots(*this, impl, 1);
    parseLoopBound();
    emitStoreLocal(*this, slot, 1);
    skipBlanks();
    if (!(current() == '.' && position + 1 < source.size() && source[position + 1] == '.'))
        fail("expected '..' between the loop's bounds: for $i in 0 .. 8");
    position += 2;
    // The jump back lands here, after the start value is stored, so the start is set once while
    // the upper bound is loaded again on each pass. That bound is a constant or a read-only param,
    // so it stays the same during the loop.
    const std::size_t top = target->size();
    emitLoadLocal(*this, slot, 1);
    parseLoopBound();
    emit(numberOp(BinaryOperator::Less));
    const std::size_t exit = emitJump(OpCode::JumpIfZero);
    // Entered after both bounds are parsed and marked as a counter, which makes
    // compileScriptAssignment refuse to change it. The loop's progress depends on that: nothing
    // but the added 1.0 moves the counter.
    context.locals[counter] = ScriptLocal{slot, false, true};
    parseScriptBlock("a for loop");
    emitLoadLocal(*this, slot, 1);
    emit(pushConstant(1.0f));
    emit(numberOp(BinaryOperator::Add));
    emitStoreLocal(*this, slot, 1);
    // This jump goes backwards to a known place, so its index is written directly; patchJump would
    // point it at the instruction after the loop. The exit is patched after this jump for the
    // opposite reason, so that leaving the loop passes over it.
    const std::size_t back = emitJump(OpCode::Jump);
    (*target)[back].index = static_cast<uint16_t>(top);
    patchJump(exit);
    // Frees the name for a later loop, which then gets a slot of its own.
    context.locals.erase(counter);
}

void ExpressionParser::parseLoopBound() {
    ScriptContext& context = *script;
    skipBlanks();
    const char c = current();
    if (isDigit(c) && !atEnd()) {
        // The limit is tested after each digit. The value is therefore at most 100000 before the
        // next multiplication, which gives 1000009 at worst and can't overflow 32 bits.
        uint32_t value = 0;
        while (position < source.size() && isDigit(source[position])) {
            value = value * 10 + static_cast<uint32_t>(source[position] - '0');
            if (value > 100000) fail("a loop's bound is 100000 at most");
            ++position;
        }
        const char after = current();
        // Tells the range sign from a decimal point: in "0..8" the number ends before two dots and
        // is accepted, while in "0.5" a single dot follows and the bound is refused.
        const bool secondDot = position + 1 < source.size() && source[position + 1] == '.';
        if (!atEnd() && (isLetter(after) || after == '_' || (after == '.' && !secondDot)))
            fail("a loop's bounds are whole numbers (or whole-number params with a max)");
        emit(pushConstant(static_cast<float>(value)));
        return;
    }
    if (isLetter(c) || c == '_' || c == '$') {
        std::string name;
        if (!parseName(name)) fail("expected a name after '$'");
        std::size_t index = 0;
        const ScriptParamInfo* param = findScriptParam(context, name, &index);
        // Other names are refused, locals included, because a loop's length must have a known
        // ceiling. The param's loopMax goes on the stack beside its value, and the call turns the
        // two into the one number that the loop uses.
        if (!param || !param->isLoopBound)
            fail("a loop's bound is a whole number written out or a whole-number param with a max, not " + name +
                 " (a script always finishes)");
        emitLoadLocal(*this, context.impl->paramSlots[index], 1);
        emit(pushConstant(param->loopMax));
        emit(makeInstruction(OpCode::CallBuiltin, 16, 2, 1));
        return;
    }
    fail("a loop's bounds are whole numbers written out, for $i in 0 .. 8 (or a whole-number param)");
}

// Finds the target's slot and kind, compiles the value, then stores it. The target is checked
// before the value is parsed, so a forbidden target is reported ahead of mistakes in its
// expression. A new local is the exception: its slot has to wait for the value's kind.
void ExpressionParser::compileScriptAssignment(const std::string& name, bool compound, int op) {
    ScriptContext& context = *script;
    Script::Impl& impl = *context.impl;
    std::string base = name;
    int component = -1;
    const bool isChannel = name.compare(0, 8, "channel.") == 0;
    if (!isChannel) {
        const std::size_t dot = name.find('.');
        if (dot != std::string::npos) {
            base = name.substr(0, dot);
            const std::string rest = name.substr(dot + 1);
            if (rest.size() == 1 && isComponentLetter(rest[0])) component = componentOf(rest[0]);
        }
    }
    // Fails unless the script's header lists the output, whichever block the assignment is in.
    const auto checkWrites = [&](const std::string& written) {
        if (!context.writes.count(written))
            fail(written + " is not in the node's \"writes\": add \"" + written + "\" to the header to change it");
    };

    uint16_t slot = 0;
    bool targetVector = false;
    bool newLocal = false;
    bool isLocal = false;
    if (isChannel) {
        checkWrites(name);
        ScriptChannel* channel = findScriptChannel(impl, name.substr(8));
        if (!channel) fail(name + " is not in the node's \"writes\": add \"" + name + "\" to the header to change it");
        // The first assignment decides whether a channel belongs to strands or points, and later
        // ones must agree, because the run keeps one output array for it. width and color have no
        // such rule and may be set in both blocks.
        if (channel->written && channel->perPoint != context.inPointBlock)
            fail(name + " is written per " + (channel->perPoint ? "point" : "strand") +
                 " already: a channel is a strand's or a point's, written in one block");
        channel->written = true;
        channel->perPoint = context.inPointBlock;
        slot = channel->slot;
    } else if (base == "P") {
        checkWrites("P");
        if (!context.inPointBlock) fail("P is per point: change it in a per point block");
        impl.writesP = true;
        slot = 0;
        targetVector = true;
    } else if (base == "width") {
        checkWrites("width");
        (context.inPointBlock ? impl.widthPerPoint : impl.widthPerStrand) = true;
        slot = 3;
    } else if (base == "color") {
        checkWrites("color");
        (context.inPointBlock ? impl.colorPerPoint : impl.colorPerStrand) = true;
        slot = 4;
        targetVector = true;
    } else if (context.locals.count(base)) {
        const ScriptLocal& local = context.locals[base];
        if (local.isCounter) fail("$" + base + " is the for loop's counter: it can't be assigned");
        slot = local.slot;
        targetVector = local.isVector;
        isLocal = true;
    } else if (isScriptInputName(base)) {
        fail(base +
             " is an input of the script (read only): assign P, width, color, channel.name or a local of "
             "another name");
    } else if (findScriptParam(context, base, nullptr)) {
        fail("$" + base + " is a param of the node (read only): copy it into a local to change it");
    } else if (compound) {
        fail("$" + base + " is read before it is set");
    } else {
        newLocal = true;
        isLocal = true;
    }

    if (component >= 0 || (!isChannel && name.find('.') != std::string::npos)) {
        // A new local has no kind yet, so a component can't be set before a whole value has
        // decided that it is a vector.
        if (newLocal) fail("$" + base + " is set whole first ($" + base + " = [x, y, z];), then a component");
        if (!targetVector) fail((isLocal ? "$" + base : base) + " is a number: it has no components");
    }

    ExpressionKind valueKind;
    if (compound) {
        // The old value is pushed before the expression is compiled, so it becomes the left
        // operand, which matters for subtraction and division. For one component the whole vector
        // is loaded and narrowed to that number first.
        emitLoadLocal(*this, slot, targetVector ? 3 : 1);
        ExpressionKind current = targetVector ? ExpressionKind::Vector : ExpressionKind::Number;
        if (component >= 0) {
            emit(makeInstruction(OpCode::Component, component));
            current = ExpressionKind::Number;
        }
        const ExpressionKind value = parseExpression();
        valueKind = emitBinary(op, current, value);
    } else {
        valueKind = parseExpression();
    }

    // The name is registered after its value is compiled, so a first "$a = $a + 1" does not find
    // $a as a local. The value's kind then fixes the local's kind for the rest of the script.
    if (newLocal) {
        targetVector = valueKind == ExpressionKind::Vector;
        slot = allocateSlots(*this, impl, targetVector ? 3 : 1);
        context.locals[base] = ScriptLocal{slot, targetVector, false};
    }

    const bool wholeVector = targetVector && component < 0;
    // A number assigned to a whole vector is spread over its three components, so "color = 0.5"
    // stores 0.5 in slots 4, 5 and 6.
    if (wholeVector && valueKind == ExpressionKind::Number) emit(makeInstruction(OpCode::Splat));
    if (!wholeVector && valueKind == ExpressionKind::Vector) {
        const std::string shown = component >= 0 ? name : (isLocal ? "$" + base : base);
        fail(shown + " is a number, not a vector (use .x, length(...) or dot(...))");
    }
    // A component is stored alone in its own slot: component 1 of color goes to 4 + 1 = 5, leaving
    // slots 4 and 6 as they were.
    emitStoreLocal(*this, static_cast<uint16_t>(slot + (component >= 0 ? component : 0)), wholeVector ? 3 : 1);
}

// Joins the part after the dot when the name read so far is a bare "channel" or "prev". With
// "channel.wind" and the position at the dot, ".wind" is appended and the position moves past it.
// Returns false, with nothing consumed, when there is nothing to join.
bool ExpressionParser::completeScriptName(std::string& name) {
    if (name != "channel" && name != "prev") return false;
    if (current() != '.' || atEnd()) return false;
    std::size_t p = position + 1;
    const std::size_t start = p;
    while (p < source.size() && isNameChar(source[p])) ++p;
    if (p == start) fail("expected a name after '" + name + ".'");
    name += source.substr(position, p - position);
    position = p;
    return true;
}

// Emits the load of a name and reports its kind. For an unknown name it returns false without
// emitting anything, so the caller can still treat the name otherwise.
bool ExpressionParser::readScriptName(const std::string& name, ExpressionKind& kind) {
    ScriptContext& context = *script;
    Script::Impl& impl = *context.impl;
    if (name.compare(0, 8, "channel.") == 0) {
        const std::string channel = name.substr(8);
        // A channel listed in the writes has its own slot, so a read sees what the script stored
        // there earlier in the run. Other channels are read from the incoming strands.
        if (ScriptChannel* c = findScriptChannel(impl, channel)) {
            emitLoadLocal(*this, c->slot, 1);
        } else {
            readChannel(channel);
        }
        kind = ExpressionKind::Number;
        return true;
    }
    if (name == "channel") fail("channel.name reads a channel: expected '.' and its name");
    if (name == "prev" || name.compare(0, 5, "prev.") == 0) {
        if (name != "prev.P") fail("prev has .P alone (the point before, as this run left it)");
        if (!context.inPointBlock) fail("prev.P is per point: read it in a per point block");
        emitLoadLocal(*this, 10, 3);
        kind = ExpressionKind::Vector;
        return true;
    }
    std::string base = name;
    int component = -1;
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos) {
        base = name.substr(0, dot);
        component = componentOf(name[dot + 1]);
    }
    // Loads the whole value even for one component and then picks it out, so a vector needs three
    // stack places for a moment.
    const auto finish = [&](uint16_t slot, bool isVector, const std::string& shown) {
        emitLoadLocal(*this, slot, isVector ? 3 : 1);
        if (component >= 0) {
            if (!isVector) fail(shown + " is a number: it has no components");
            emit(makeInstruction(OpCode::Component, component));
            kind = ExpressionKind::Number;
        } else {
            kind = isVector ? ExpressionKind::Vector : ExpressionKind::Number;
        }
        return true;
    };
    const auto local = context.locals.find(base);
    if (local != context.locals.end()) return finish(local->second.slot, local->second.isVector, "$" + base);
    for (const InputSlot& input : kReadableInputs)
        if (base == input.name) return finish(input.slot, input.isVector, base);
    std::size_t index = 0;
    if (const ScriptParamInfo* param = findScriptParam(context, base, &index)) {
        // A ramp's entry in paramSlots is its number among the ramps, not a slot. Loading it as a
        // slot would read an unrelated value.
        if (param->isRamp) fail("$" + base + " is a ramp: read it as $" + base + "(x), x from 0 to 1");
        return finish(impl.paramSlots[index], param->slotCount == 3, "$" + base);
    }
    return false;
}

// The function numbers must match the selectors in evaluateScriptFunction. Returns false before
// anything is emitted or consumed if the name is neither a built-in function nor a ramp param. The
// built-in names are tested first, so they win over a ramp of the same name.
bool ExpressionParser::callScriptFunction(const std::string& name, const Receiver* receiver, ExpressionKind& kind) {
    ScriptContext& context = *script;
    int function = -1;
    uint16_t rampIndex = 0;
    if (name == "strandPoint") {
        function = 0;
    } else if (name == "guidePoint") {
        function = 1;
    } else if (name == "scalpNormal") {
        function = 2;
    } else if (name == "closestOnScalp") {
        function = 3;
    } else {
        std::size_t index = 0;
        const ScriptParamInfo* param = findScriptParam(context, name, &index);
        if (!param || !param->isRamp) return false;
        function = 4;
        rampIndex = context.impl->paramSlots[index];
    }
    ExpressionKind argument;
    skipBlanks();
    // With a receiver the argument is already compiled and on the stack, so nothing but the
    // closing parenthesis may follow.
    if (receiver) {
        if (current() != ')' || atEnd()) fail(name + " takes one argument");
        ++position;
        argument = receiver->kind;
    } else {
        if (current() == ')' || atEnd()) fail(name + " takes one argument");
        argument = parseExpression();
        skipBlanks();
        if (current() != ')' || atEnd()) fail(name + " takes one argument: expected ')'");
        ++position;
    }
    const bool numberArgument = function == 0 || function == 1 || function == 4;
    int width = argument == ExpressionKind::Vector ? 3 : 1;
    if (numberArgument && argument == ExpressionKind::Vector) fail(name + "'s argument is a number, not a vector");
    // The two scalp functions read three floats, so a lone number is spread to a vector. The width
    // passed on must follow, or the run would take too few values off the stack.
    if (!numberArgument && argument == ExpressionKind::Number) {
        emit(makeInstruction(OpCode::Splat));
        width = 3;
    }
    if (function == 1) context.impl->usesGuides = true;
    const int result = function == 4 ? 1 : 3;
    emit(makeInstruction(OpCode::CallScriptFunction, function, width, result, rampIndex));
    kind = result == 3 ? ExpressionKind::Vector : ExpressionKind::Number;
    return true;
}

// Slots are laid out as 20 fixed inputs, then params, then channels, then locals as parsing meets
// them. With a ramp, a one-slot param, a three-slot param and one written channel, paramSlots
// becomes 0, 20, 21, the channel gets 24 and the first local 25.
void compileScript(const std::string& text, const std::vector<ScriptParamInfo>& params,
                   const std::vector<std::string>& writes, Script::Impl& impl) {
    impl.slotCount = 20;
    if (const ExpressionEnvironment* env = currentExpressionEnvironment()) {
        impl.time = env->time;
        impl.frame = env->frame;
    }
    // Ramps are numbered apart from the slots. Script::run collects its ramps in the same param
    // order, so this number finds the right one there.
    uint16_t rampCount = 0;
    for (const ScriptParamInfo& p : params) {
        if (p.isRamp) {
            impl.paramSlots.push_back(rampCount++);
        } else {
            if (impl.slotCount + p.slotCount > kSlotLimit) throw ScriptError("too many locals", 1, 1);
            impl.paramSlots.push_back(static_cast<uint16_t>(impl.slotCount));
            impl.slotCount += p.slotCount;
        }
    }
    for (const std::string& w : writes) {
        if (w.compare(0, 8, "channel.") != 0) continue;
        if (impl.slotCount + 1 > kSlotLimit) throw ScriptError("too many locals", 1, 1);
        ScriptChannel channel;
        channel.name = w.substr(8);
        channel.slot = static_cast<uint16_t>(impl.slotCount);
        impl.slotCount += 1;
        impl.channels.push_back(channel);
    }
    ScriptContext context;
    context.params = params;
    context.writes.insert(writes.begin(), writes.end());
    context.impl = &impl;
    static BuiltOnce<const std::vector<ExpressionVariable>> kNoVariables;
    ExpressionParser parser(text, &impl.strandCode,
                            {&impl.channelsRead, &impl.ramps, &impl.curves, &impl.mapNames, &impl.maps},
                            kNoVariables.get([] { return std::vector<ExpressionVariable>(); }), &context);
    parser.parseScript();
    // The run loop doesn't check its stack, so the depth is bounded here. Walking straight through
    // without following jumps is enough because each statement leaves the depth as it found it.
    for (const std::vector<Instruction>* code : {&impl.strandCode, &impl.pointCode}) {
        int64_t depth = 0;
        for (const Instruction& in : *code) {
            depth = instructionStackEffect(in, depth);
            if (depth > kExpressionStackSize) throw ScriptError("the script is nested too deeply", 1, 1);
            if (static_cast<OpCode>(in.op) == OpCode::LoadVariable) {
                if (in.selector == 24 || in.selector == 25) impl.readsTime = true;
                // Selector 11 is the variable that runScriptStrand fills with the longest strand's
                // length. Without this flag the run skips the measuring and the script reads 0.
                if (in.selector == 11) impl.readsLongest = true;
            }
        }
        if (code->size() > kBlockLimit) throw ScriptError("the script is too long", 1, 1);
    }
}

}  // namespace detail
}  // namespace quorvane
