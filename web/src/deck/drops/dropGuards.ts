// A file dropped outside every drop zone must do nothing: the web view would otherwise open it in place of
// the page. Views with their own drop zone handle "dragover" first and prevent its default.
export function installDropGuards(target: Window = window): () => void {
  const onDragOver = (e: DragEvent) => {
    if (e.defaultPrevented) return;
    e.preventDefault();
    if (e.dataTransfer) e.dataTransfer.dropEffect = 'none';
  };
  const onDrop = (e: DragEvent) => e.preventDefault();
  target.addEventListener('dragover', onDragOver);
  target.addEventListener('drop', onDrop);
  return () => {
    target.removeEventListener('dragover', onDragOver);
    target.removeEventListener('drop', onDrop);
  };
}
