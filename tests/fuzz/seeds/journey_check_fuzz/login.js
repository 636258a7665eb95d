// Imported from "Log in and check the price"
app.navigate("https://shop.example.com/login");
app.fill({ label: "E-mail" }, "user@example.com");
app.fill({ label: "Password" }, app.secret("shop-password"));
app.click({ role: "button", name: "Log in" });
app.waitFor({ text: "Welcome" });
app.assert(app.find({ text: "monatlich" }), "price missing");
// alternatives: css "#submit", xpath "//button[1]"
// TODO(import): {"type":"customStep","name":"x"}
console.log(`done in ${app.readText({ css: ".timer" })} s`);
