// The tray mini-menu's view arrives with its own views; until then it shows the product name.
export function TrayMenuApp() {
  return <div className="center-state">Quorvane</div>;
}
