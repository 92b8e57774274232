// The station's state as it reads now, read again at each event.
"use strict";
const shown = document.getElementById("state");
function read() {
  fetch("api/v1/station")
    .then((answer) => answer.json())
    .then((state) => { shown.textContent = JSON.stringify(state, null, 2); })
    .catch((error) => { shown.textContent = "The station cannot be read: " + error; });
}
read();
new EventSource("api/v1/events").onmessage = read;
