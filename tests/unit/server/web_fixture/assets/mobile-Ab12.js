export const a = "??=";
console.log("\x41bc", a ?? "ñ");
