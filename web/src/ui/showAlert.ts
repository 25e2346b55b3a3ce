// A blocking failure of an edit: the console line first, then the dialog.
export function showAlert(title: string, message: string): void {
  console.error(`${title}:`, message);
  window.alert(`${title}.\n\n${message}`);
}
