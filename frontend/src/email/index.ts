// E-mail building and composition for the views.
export { EmailComposeDialog } from "./EmailComposeDialog";
export { EmailTemplateEditor } from "./EmailTemplateEditor";
export { escapeHtml, isHtmlBody, markdownToEmailHtml, wrapEmailHtml } from "./html";
export { parseRecipients, sendAndReport, sendEmail, toSmtpConfig, type SmtpSettingsInput } from "./smtp";
export {
  cleanSummaryFence,
  composeFromTemplate,
  fillSubjectPattern,
  fillTemplateBody,
  finishTemplate,
  NEW_TEMPLATE,
  todayShortDate,
} from "./templates";
