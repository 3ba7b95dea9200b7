"""Where the instructions of one callgrind dump of the program went, per move:
frames built and presented, and the cost of each step of a frame.

    python3 bench/lib/callgrind_summary.py DUMP MOVES

Reads the dump's own text (no callgrind_annotate needed). Inclusive costs are
a function's own instructions plus those of the calls it made, all threads of
the program counted (llvmpipe rasterises in threads of its own, outside the
frame loop's calls)."""
import sys


def read(dump):
    """Own cost per function, cost of the calls per (caller, callee), calls
    per callee, own cost per object file, and the total."""
    own, calls_cost, calls, objects = {}, {}, {}, {}
    total = 0
    names, files = {}, {}
    function = callee = obj = None
    with open(dump) as f:
        lines = iter(f)
        for line in lines:
            line = line.rstrip("\n")
            key, sep, value = line.partition("=")
            if sep and key in ("ob", "cob", "fn", "cfn"):
                ident, _, name = value.partition(" ")
                table = files if key in ("ob", "cob") else names
                if name:
                    table[ident] = name
                name = table.get(ident, ident)
                if key == "ob":
                    obj = name
                elif key == "fn":
                    function = name
                elif key == "cfn":
                    callee = name
            elif key == "calls" and sep:
                count = int(value.split()[0])
                calls[callee] = calls.get(callee, 0) + count
                cost_line = next(lines).split()
                cost = int(cost_line[1]) if len(cost_line) > 1 else 0
                pair = (function, callee)
                calls_cost[pair] = calls_cost.get(pair, 0) + cost
            elif line[:1].isdigit() or line[:1] in "+-*":
                fields = line.split()
                if len(fields) >= 2:
                    cost = int(fields[1])
                    total += cost
                    own[function] = own.get(function, 0) + cost
                    objects[obj] = objects.get(obj, 0) + cost
    return own, calls_cost, calls, objects, total


def inclusive(own, calls_cost, match):
    """Inclusive cost of the functions whose names contain `match` (not of
    their calls to one another)."""
    chosen = {name for name in own if name and match in name}
    chosen |= {caller for caller, _ in calls_cost if caller and match in caller}
    cost = sum(own.get(name, 0) for name in chosen)
    cost += sum(c for (caller, callee), c in calls_cost.items()
                if caller in chosen and callee not in chosen)
    return cost


def calls_into(calls_cost, caller, match):
    """Whether `caller` calls a function whose name contains `match`."""
    return any(c == caller and match in callee for c, callee in calls_cost)


def summary(dump, moves):
    own, calls_cost, calls, objects, total = read(dump)
    per = lambda cost: cost / moves / 1e6  # noqa: E731
    rows = []
    built = calls.get("ImGui::NewFrame()", 0)
    presented = sum(n for name, n in calls.items()
                    if name and name.startswith("ImGui_ImplOpenGL3_RenderDrawData"))
    rows.append(f"{per(total):8.2f} M instructions per move, {built / moves:.2f} frames built, "
                f"{presented / moves:.2f} presented")
    # The frame loop's steps are std::function objects: told apart by what
    # they call.
    loop = inclusive(own, calls_cost, "loop_pass(")
    steps = {name for caller, name in calls_cost if caller and caller.startswith("loop_pass(")}
    build = sum(inclusive(own, calls_cost, name) for name in steps
                if calls_into(calls_cost, name, "ImGui::NewFrame"))
    present = sum(inclusive(own, calls_cost, name) for name in steps
                  if calls_into(calls_cost, name, "ImGui_ImplOpenGL3_RenderDrawData"))
    others = sum(inclusive(own, calls_cost, name) for name in steps if "_Function_handler" in name
                 and not calls_into(calls_cost, name, "ImGui::NewFrame")
                 and not calls_into(calls_cost, name, "ImGui_ImplOpenGL3_RenderDrawData"))
    events = inclusive(own, calls_cost, "glfwPollEvents") + inclusive(own, calls_cost,
                                                                       "glfwWaitEvents")
    table = [
        ("frame loop, main thread (loop_pass)", loop),
        ("  building frames: NewFrame, update, Render", build),
        ("    the program's update", inclusive(own, calls_cost, "update(PixelEditor")),
        ("    ImGui::Render", inclusive(own, calls_cost, "ImGui::Render()")),
        ("  comparing frames (loop_pass less its steps)", loop - build - present - others),
        ("  presenting: render and swap", present),
        ("    ImGui_ImplOpenGL3_RenderDrawData", inclusive(own, calls_cost,
                                                            "ImGui_ImplOpenGL3_RenderDrawData")),
        ("    glXSwapBuffers", inclusive(own, calls_cost, "SwapBuffers")),
        ("window events (glfwPollEvents, glfwWaitEvents*)", events),
        ("all else, mostly llvmpipe's rasteriser threads", total - loop - events),
    ]
    for label, cost in table:
        rows.append(f"{per(cost):8.2f} M  {cost / total if total else 0:6.1%}  {label}")
    rows.append("  own cost by object file (??? is code llvmpipe compiled at run time):")
    for obj, cost in sorted(objects.items(), key=lambda item: -item[1])[:5]:
        rows.append(f"{per(cost):8.2f} M  {cost / total if total else 0:6.1%}  {obj}")
    return rows


if __name__ == "__main__":
    for row in summary(sys.argv[1], int(sys.argv[2])):
        print(row)
