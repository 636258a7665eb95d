// The login, context, commands, working-copy, preview and change-set
// commands. Texts here are shown verbatim by help pages and the catalog.
// Where no text was handed down (about and help texts of the working-copy
// and change-set commands, option names such as `--stat`, `--limit`,
// `--mine`, `--needs-review`, `--as`), they are short, begin with a capital
// letter and have no final full stop; option names are lower-case words
// joined by hyphens.

#include "kl-commands/grammar/tree_build.hpp"
#include "kl-commands/grammar/values.hpp"

namespace kl::grammar::build {

CommandSpec login_command() {
  return leaf("login", "Log in to a server and make its context the current one",
              {positional("server").help("Server URL"),
               option("context").value_name("NAME").help(
                   "Name of the context (default: the server's host name)"),
               option("ca_cert", ValueKind::Path)
                   .value_name("FILE")
                   .help("CA certificate (PEM) of a private CA")},
              [](auto p) {
                const auto& m = last(p);
                return CliCommand(LoginArgs{m.one("server"), m.opt("context"), m.opt("ca_cert")});
              });
}

CommandSpec context_command() {
  auto name = [] { return positional("name").help("Name of the context"); };
  return group(
      "context", "Contexts of the configuration file",
      {leaf("list", "Contexts", {}, [](auto) { return CliCommand(ContextCommand(ContextList{})); }),
       leaf("show", "The current context", {},
            [](auto) { return CliCommand(ContextCommand(ContextShow{})); }),
       leaf("use", "Make a context the current one", {name()},
            [](auto p) { return CliCommand(ContextCommand(ContextUse{last(p).one("name")})); }),
       leaf("remove", "Remove a context", {name()}, [](auto p) {
         return CliCommand(ContextCommand(ContextRemove{last(p).one("name")}));
       })});
}

CommandSpec commands_command() {
  return leaf("commands", "The command catalog with the effect of every command",
              {flag("json").help("Print the catalog as JSON"),
               flag("assistant").help("Only the commands that an assistant may run")},
              [](auto p) {
                const auto& m = last(p);
                return CliCommand(CommandsArgs{m.flag("json"), m.flag("assistant")});
              });
}

std::vector<CommandSpec> workcopy_commands() {
  std::vector<CommandSpec> out;
  out.push_back(group(
      "spec", "The spec tree of the server",
      {leaf("pull", "Pull a revision into a working copy",
            {positional("dir", ValueKind::Path)
                 .optional()
                 .help("Directory of the working copy (default: the current directory)"),
             option("revision", ValueKind::Int).help("Revision to pull (default: the latest)")},
            [](auto p) {
              const auto& m = last(p);
              return CliCommand(SpecCommand(PullArgs{m.opt_path("dir"), m.opt_i64("revision")}));
            })}));
  out.push_back(leaf("status", "Local changes of the working copy", {},
                     [](auto) { return CliCommand(StatusArgs{}); }));
  out.push_back(leaf("diff", "Diff of the local changes against the base",
                     {positionals("paths", ValueKind::Path).help("Only these files or directories"),
                      flag("stat").help("Only the number of changed lines per file")},
                     [](auto p) {
                       const auto& m = last(p);
                       return CliCommand(DiffArgs{m.paths("paths"), m.flag("stat")});
                     }));
  A log_path = positional("path", ValueKind::Path)
                   .optional()
                   .help("Only revisions that changed this file");
  out.push_back(leaf("log", "Revision history of the tree or of one file",
                     {log_path, option("limit", ValueKind::Int)
                                    .default_value("20")
                                    .help("Number of revisions to show")},
                     [](auto p) {
                       const auto& m = last(p);
                       return CliCommand(LogArgs{m.opt_path("path"), m.i64("limit")});
                     }));
  out.push_back(leaf("restore", "Restore files as they were in a revision",
                     {option("revision", ValueKind::Int).required().help("Revision to restore from"),
                      positionals("paths", ValueKind::Path).required().help("Files to restore")},
                     [](auto p) {
                       const auto& m = last(p);
                       return CliCommand(RestoreArgs{m.i64("revision"), m.paths("paths")});
                     }));
  out.push_back(leaf("rebase", "Rebase the local changes onto the latest revision", {},
                     [](auto) { return CliCommand(RebaseArgs{}); }));
  return out;
}

std::vector<CommandSpec> preview_commands() {
  std::vector<CommandSpec> out;
  out.push_back(leaf("validate", "L0–L2 diagnostics of the base plus the overlay",
                     {positionals("paths").help("Only report diagnostics of these files")},
                     [](auto p) { return CliCommand(ValidateArgs{last(p).list("paths")}); }));
  out.push_back(leaf(
      "render", "Render the config of a host's agent",
      {positional("host"), kind_option().help("Agent kind (default: the host's only agent)"),
       option("version").help("Render for a hypothetical agent of this version"),
       flag("base").help("Preview the base alone, without the overlay")},
      [](auto p) {
        const auto& m = last(p);
        return CliCommand(
            RenderArgs{m.one("host"), m.opt_kind("kind"), m.opt("version"), m.flag("base")});
      }));
  out.push_back(leaf(
      "explain", "Provenance of an instance or option",
      {positional("host"),
       positional("key").help(
           "Instance key, optionally with an option path: inputs.cpu.options.percpu"),
       kind_option().help("Agent kind (default: the host's only agent)"),
       flag("base").help("Explain the base alone, without the overlay")},
      [](auto p) {
        const auto& m = last(p);
        return CliCommand(
            ExplainArgs{m.one("host"), m.one("key"), m.opt_kind("kind"), m.flag("base")});
      }));
  out.push_back(leaf("impact", "The impact set and the approval requirements that would apply",
                     {option("by").repeats().split_commas().help(
                         "Group by these keys, e.g. owner,stage,version")},
                     [](auto p) { return CliCommand(ImpactArgs{last(p).list("by")}); }));
  return out;
}

CommandSpec changeset_command() {
  auto cs_optional = [] {
    return positional("cs").optional().help(
        "Change set id or number (default: the working copy's)");
  };
  auto wrap = [](auto variant) { return CliCommand(ChangesetCommand(std::move(variant))); };
  return group(
      "changeset", "Change sets",
      {leaf("submit",
            "Create or update the change set from the overlay, validate it and submit it for "
            "review",
            {option("message").short_name('m').required().help("Title of the change set")},
            [wrap](auto p) { return wrap(changeset::Submit{last(p).one("message")}); }),
       leaf("validate", "Validate the current digest without submitting", {cs_optional()},
            [wrap](auto p) { return wrap(changeset::Validate{last(p).opt("cs")}); }),
       leaf("revert", "Create a draft that undoes revision REV",
            {positional("rev", ValueKind::Int).help("Revision to undo"),
             option("message").short_name('m').required().help("Title of the draft")},
            [wrap](auto p) {
              const auto& m = last(p);
              return wrap(changeset::Revert{m.i64("rev"), m.one("message")});
            }),
       leaf("list", "Change sets",
            {option("state").help("Only change sets in this state"),
             flag("mine").help("Only change sets that you authored"),
             flag("needs_review").help("Only change sets that wait for your review")},
            [wrap](auto p) {
              const auto& m = last(p);
              return wrap(changeset::List{m.opt("state"), m.flag("mine"), m.flag("needs_review")});
            }),
       leaf("show", "State, approval, validation, impact, requirements, reviews", {cs_optional()},
            [wrap](auto p) { return wrap(changeset::Show{last(p).opt("cs")}); }),
       leaf("review", "Review the current digest",
            {positional("cs").help("Change set id or number"),
             positional("decision", ValueKind::ReviewDecision),
             option("message").short_name('m').help("Comment of the review"),
             option("acting_as").long_name("as").repeats().help(
                 "Team that the review counts for (repeatable)")},
            [wrap](auto p) {
              const auto& m = last(p);
              auto decision = parse_review_decision(m.one("decision"), "<DECISION>");
              return wrap(changeset::Review{m.one("cs"),
                                            decision.value_or(ReviewDecision::Approve),
                                            m.opt("message"), m.list("acting_as")});
            }),
       leaf("merge", "Merge; --rollout starts a rollout for each affected agent kind without an "
                     "active one",
            {cs_optional(), flag("rollout").help(
                                "Start a rollout for each affected agent kind without an active one")},
            [wrap](auto p) {
              const auto& m = last(p);
              return wrap(changeset::Merge{m.opt("cs"), m.flag("rollout")});
            }),
       leaf("close", "Close without merging", {cs_optional()},
            [wrap](auto p) { return wrap(changeset::Close{last(p).opt("cs")}); })});
}

}  // namespace kl::grammar::build
