// DTUs and the AT module report nothing but their reset reason.
function business() {
  return {};
}
