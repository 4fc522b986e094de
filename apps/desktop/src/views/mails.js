// The mails view's controller: it hands the findings list the actions its rows and bulk bar
// call (verdicts, whitelist, deleting, the model check) and the content block an open row
// shows, and wires the toolbar and the mail search. The list, the actions and the content
// block know nothing of one another's callers: they import one way, towards the list.
import { setListActions, wireFindingsToolbar } from "./findings.js";
import {
  setOverride, whitelistSender, unwhitelistEntry, deleteMail, bulkDeleteSelected, rerunStage2Check,
} from "./actions.js";
import { buildContentBlock, loadMessageContent, wireMailSearch } from "./content.js";

export function wireMailsView() {
  setListActions({
    setOverride, whitelistSender, unwhitelistEntry, deleteMail, bulkDeleteSelected, rerunStage2Check,
    loadMessageContent, buildContentBlock,
  });
  wireFindingsToolbar();
  wireMailSearch();
}
