/*
 * Builds Error nodes and joins several errors into one. Accessors on an empty Error return
 * references to static empty values, so callers read text, cause, members and payload without
 * checking first.
 */
#include "base/error.hpp"

namespace lirato {

namespace {
const std::string kEmptyText;
const Error kNoError;
const std::vector<Error> kNoMembers;
const std::any kNoPayload;
}  // namespace

Error::Error(std::string text) : node_(std::make_shared<Node>()) { node_->text = std::move(text); }

// Delegates first so the node exists before the cause is stored in it.
Error::Error(std::string text, Error cause) : Error(std::move(text)) { node_->cause = std::move(cause); }

const std::string& Error::text() const { return node_ ? node_->text : kEmptyText; }
const Error& Error::cause() const { return node_ ? node_->cause : kNoError; }
const std::vector<Error>& Error::members() const { return node_ ? node_->members : kNoMembers; }
const std::any& Error::payload() const { return node_ ? node_->payload : kNoPayload; }

Error joinErrors(std::vector<Error> errs) {
  // Absent errors are removed first; a single survivor is returned unchanged, keeping its identity
  // for errors::is.
  std::erase_if(errs, [](const Error& e) { return !e; });
  if (errs.empty()) return {};
  if (errs.size() == 1) return errs.front();
  std::string text;
  for (const Error& e : errs) {
    if (!text.empty()) text += '\n';
    text += e.text();
  }
  Error joined(std::move(text));
  joined.node_->members = std::move(errs);
  return joined;
}

namespace errors {
Error join(std::vector<Error> errs) { return joinErrors(std::move(errs)); }
}  // namespace errors

}  // namespace lirato
